/*
 * Compares two archived snapshots of a squad and reports player movements, contract, age and
 * attribute changes, and one verdict per tactic slot. scan_archives picks the manifests, then the
 * dated entries, then loads player rows for the chosen pair alone. recompute_snapshot_slots scores
 * both sides with the same current tactic, and diff pairs players and slots to build the scan
 * document, which render_scan_markdown turns into text. Slot scores have to be in the snapshots
 * before diff runs, because it compares the scores it is handed and computes none. The weekly
 * helpers read loosely typed cells, with null or nullopt standing for an absent value.
 */
#include "fm_kestry/squad/scan.hpp"

#include <algorithm>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/common/json_view.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/leagues.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/squad/development_internal.hpp"
#include "fm_kestry/squad/engine.hpp"
#include "fm_kestry/squad/scan_internal.hpp"
#include "fm_kestry/squad/snapshots.hpp"

namespace fmk::squad {

// ------------------------------------------------------------------ shared reads

namespace weekly {

// Takes a JSON number or numeric text, since CSV cells arrive as strings while JSON documents hold
// real numbers. Null, booleans, arrays and objects give nullopt, which callers treat as "not
// known" rather than as 0.
std::optional<double> num(const Json& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    // True only for NaN. Passed on, it would count as a present value and then fail each threshold
    // comparison without a trace.
    if (d != d) return std::nullopt;
    return d;
  }
  if (v.is_string()) return dev::num_text(v.get_ref<const std::string&>());
  return std::nullopt;
}

Json num_json(const std::optional<double>& v) { return v ? Json(*v) : Json(); }

// Reads the first ten characters, so "2026-07-01T09:00" gives 2026-07-01. A shorter string, or one
// without dashes at positions 4 and 7, is refused before the parser sees it.
std::optional<Date> date10(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  return parse_iso_date(std::string_view(s).substr(0, 10));
}

// Ids are compared in this text form, whether they were stored as numbers or as strings. Null
// gives "", so two absent ids would compare equal; code that looks up an id, such as later_loaned,
// rules out the empty string first.
std::string text(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return value_text(v);
}

// Nested values are JSON text in a CSV row but may already be objects in a snapshot document; both
// come out as Json here. Text that does not parse gives null, so callers test is_object or
// is_array before using the result.
Json parsed(const Json& v) {
  if (!v.is_string()) return v;
  try {
    return parse_json(v.get_ref<const std::string&>());
  } catch (const std::exception&) {
    return Json();
  }
}

// Accepts 1, yes and true in either case. An absent cell reads as "" and therefore as not on loan.
bool on_loan(const Json& row) {
  const std::string s = to_lower(text(jget(row, "on_loan")));
  return s == "1" || s == "yes" || s == "true";
}

// Returns the first value that is neither null nor an empty string; 0 and false count as present.
// The reference points into row or to the static null, so row has to outlive it.
const Json& first_of(const Json& row, std::initializer_list<const char*> keys) {
  static const Json kNull;
  for (const char* k : keys) {
    const Json& v = jget(row, k);
    if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) continue;
    return v;
  }
  return kNull;
}

namespace {
// With keep set, parses through the key filter; without it, loads the whole document. A missing
// file gives nullopt in silence, while a file that exists but cannot be parsed or has the wrong
// shape is reported and then gives nullopt as well.
std::optional<Json> try_json_with(const fs::path& path, const JsonKeyFilter* keep,
                                  std::initializer_list<std::pair<const char*, JsonKind>> keys) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  try {
    Json doc;
    if (keep) {
      // This branch parses the file text directly, so it has to note the read and drop damaged
      // numbers itself.
      note_json_read(path);
      doc = parse_json_view(FileText(path).view(), *keep, path.string());
      drop_damaged_numbers(path.string(), doc);
    } else {
      doc = load_json_file_view(path);
    }
    const auto wrong = wrong_shape(doc, keys);
    if (!wrong) return doc;
    report_damaged_input(path.string(), *wrong);
  } catch (const std::exception& e) {
    report_damaged_input(path.string(), e.what());
  }
  return std::nullopt;
}
}  // namespace

std::optional<Json> try_json(const fs::path& path, std::initializer_list<std::pair<const char*, JsonKind>> keys) {
  return try_json_with(path, nullptr, keys);
}

std::optional<Json> try_json(const fs::path& path, const JsonKeyFilter& keep,
                             std::initializer_list<std::pair<const char*, JsonKind>> keys) {
  return try_json_with(path, &keep, keys);
}

std::vector<fs::path> manifests_under(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return found;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A walking error ends the search, and the manifests found up to then are still returned.
    if (ec) break;
    if (it->path().filename() == "manifest.json" && it->is_regular_file(ec)) found.push_back(it->path());
  }
  // Directory order is unspecified. Sorting makes runs repeatable, and the stable sort in
  // scan_archives keeps this order for entries that share a date.
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<Json> archived_rows(const fs::path& folder, std::string_view name, const std::vector<std::string>& columns,
                                const std::optional<std::string>& club) {
  std::vector<Json> rows;
  // The club's slice holds every player row kept below.
  const std::optional<fs::path> file =
      archived_file(folder, name, club && name == "players.csv" ? club_slice(folder, *club) : std::nullopt);
  // An empty list is also the cue for snapshot_rows to try the other table name.
  if (!file) return rows;
  // A large world's players.csv holds every player; only the club's records are parsed.
  const CompactTable t = dev::read_selected(*file, columns, [&](std::string_view rec, const std::map<std::string, int>& at) {
    if (!club) return true;
    for (const char* c : {"club_uid", "team_club_uid", "loan_parent_club_uid"}) {
      auto it = at.find(c);
      if (it != at.end() && it->second >= 0 && dev::field_at(rec, it->second) == *club) return true;
    }
    return false;
  });
  rows.reserve(t.size());
  for (size_t r = 0; r < t.size(); ++r) {
    Json row = t.row_json(r);
    // A JSON cell that cannot be parsed reads as absent, and the console names it.
    for (const char* c : {"attributes", "ability", "contract", "natural_positions", "accomplished_positions"}) {
      // contains() goes first because operator[] on a mutable Json object would insert the missing
      // key as null.
      Json* cell = row.contains(c) ? &row[c] : nullptr;
      if (!cell || !cell->is_string()) continue;
      const std::string where = "player " + text(first_of(row, {"uid", "player_id"})) + ", column " + c;
      // The parse is only a test. A readable cell stays a string and is decoded later by parsed();
      // an unreadable one is replaced by null.
      if (parse_json_cell(cell->get_ref<const std::string&>(), file->string(), where).is_null()) *cell = nullptr;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// An absent or empty hash matches nothing, so data of an unidentified save is not taken for the
// current one.
bool same_save(const Json& file, const std::optional<std::string>& save_sha256) {
  const auto sha = jstr(file, "save_sha256");
  return sha && save_sha256 && !save_sha256->empty() && *sha == *save_sha256;
}

}  // namespace weekly

using weekly::first_of;
using weekly::num;
using weekly::num_json;
using weekly::text;

// ------------------------------------------------------------------ explanation and verdicts

Json explanation(const std::string& what, const std::string& why, const Json& evidence, const std::string& level,
                 const std::string& risk, const std::string& next_step) {
  // The reason text serves twice, as why and as the reason of the confidence. Evidence that is not
  // an array becomes an empty one, so readers can iterate over it.
  return Json{{"what", what},
              {"why", why},
              {"evidence", evidence.is_array() ? evidence : Json::array()},
              {"confidence", Json{{"level", level}, {"reason", why}}},
              {"risk", risk},
              {"next_step", next_step}};
}

// The tests run in order and the first that holds decides: a lost starter is WEAKENED even if the
// score rose, and a new risk outranks a gain. Both bounds are inclusive. With a threshold of 3 and
// no flags set, 70 to 67 is WEAKENED, 70 to 73 is IMPROVED and 70 to 72 is UNCHANGED.
Json slot_verdict(const std::optional<double>& before, const std::optional<double>& after,
                  const std::optional<double>& threshold, const VerdictFlags& f, const Json& causes) {
  std::string verdict, why;
  // This has to come first, since the later branches dereference all three optionals. It also
  // means that a slot without a score is not_evaluable whatever its flags say.
  if (!before || !after || !threshold) {
    verdict = "not_evaluable";
    why = "slot score or configured verdict threshold is unavailable";
  } else if (f.starter_left || f.starter_injured || f.starter_loaned || *after - *before <= -*threshold) {
    verdict = "WEAKENED";
    why = "starter loss/injury/loan or configured score decline threshold met";
  } else if (f.newly_vulnerable) {
    verdict = "VULNERABLE";
    why = "a configured risk test newly failed";
  } else if (*after - *before >= *threshold) {
    verdict = "IMPROVED";
    why = "configured slot score gain threshold met";
  } else {
    verdict = "UNCHANGED";
    why = "slot change remains inside the configured threshold";
  }
  Json v{{"verdict", verdict}};
  const Json e = explanation("slot coverage", why, causes.is_array() ? causes : Json::array(), "low", verdict,
                             "Manager reviews the evidence and current tactic.");
  // The explanation's keys join the verdict at the same level. None of them is named verdict, so
  // the copy overwrites nothing.
  for (auto it = e.begin(); it != e.end(); ++it) v[it.key()] = it.value();
  return v;
}

// ------------------------------------------------------------------ configuration

namespace {

const Json& section(const Json& cfg, const char* key) { return jget(cfg, key); }

// The `value` of a record at the key (a plain number is accepted too).
std::optional<double> wrapped(const Json& parent, const char* key) {
  const Json& v = jget(parent, key);
  // A missing or non-numeric setting gives nullopt, which switches off the test that depends on
  // it: no contract_months, no expiry window; no slot_delta_points, and slots become
  // not_evaluable.
  if (v.is_object()) return num(jget(v, "value"));
  return num(v);
}

// A missing mode falls back to realism. diff compares the result with "analytical" alone, so an
// unknown word behaves like realism too.
std::string scan_mode(const Json& cfg) {
  const Json& m = jget(cfg, "mode");
  if (m.is_object()) return jstr_or(m, "value", "realism");
  if (m.is_string()) return m.get<std::string>();
  return "realism";
}

// Cuts off decimals instead of rounding, so 29.9 gives "29".
std::string whole(double v) { return std::to_string(static_cast<long long>(v)); }

}  // namespace

Json load_scan_config() { return load_json_file(paths::project_root() / "config" / "squad_scan.json"); }

// ------------------------------------------------------------------ re-scoring

Json recompute_snapshot_slots(const Json& snapshot, const Json& tactic, const Json& managed_club_uid,
                              const std::optional<fs::path>& data_dir) {
  // Rebuilds the engine's player records from archived rows, runs the squad engine on them through
  // overrides, and flattens its best_xi into the slot rows that diff compares. archive_players
  // wins over players; if neither is a list, the engine gets an empty squad.
  const Json* rows = jfind(snapshot, "archive_players");
  if (!rows || !rows->is_array()) rows = jfind(snapshot, "players");
  static const Json kEmpty = Json::array();
  if (!rows || !rows->is_array()) rows = &kEmpty;
  const std::string club = text(managed_club_uid);
  auto row_club = [](const Json& r) { return text(first_of(r, {"team_club_uid", "club_uid"})); };
  Json team = jget(snapshot, "managed_team_id");
  // Without a team id on the snapshot, the first row of the managed club in team slot 0 supplies
  // it. If no row fits, it stays null.
  if (team.is_null())
    for (const Json& r : *rows)
      if (row_club(r) == club && text(jget(r, "team_slot")) == "0") {
        team = jget(r, "team_id");
        break;
      }
  auto list_of = [](const Json& v) {
    const Json p = weekly::parsed(v);
    return p.is_array() ? p : Json::array();
  };
  Json players = Json::array();
  for (const Json& r : *rows) {
    const bool loaned = weekly::on_loan(r);
    // A player lent out carries the borrowing club as his own, so the parent club has to be tested
    // as well, or he would drop out of the squad when his loan starts.
    if (!(row_club(r) == club || (loaned && text(jget(r, "loan_parent_club_uid")) == club))) continue;
    Json attributes = weekly::parsed(jget(r, "attributes"));
    Json contract = weekly::parsed(jget(r, "contract"));
    // An unreadable contract becomes an empty object, so its end and wage read as absent while the
    // player himself is kept.
    if (!contract.is_object()) contract = Json::object();
    Json p{{"player_id", first_of(r, {"uid", "player_id"})},
           {"name", first_of(r, {"full_name", "name"})},
           {"club_uid", first_of(r, {"team_club_uid", "club_uid"})},
           {"team_id", jget(r, "team_id")},
           {"team_slot", jget(r, "team_slot")},
           {"loaned_out", loaned},
           {"loan_parent_club_uid", jget(r, "loan_parent_club_uid")},
           {"natural_positions", list_of(jget(r, "natural_positions"))},
           {"accomplished_positions", list_of(jget(r, "accomplished_positions"))},
           {"age", num_json(num(jget(r, "age")))},
           {"attributes", attributes.is_object() ? attributes : Json::object()},
           {"contract_end", jget(contract, "end")},
           {"wage", dev::euro_wage(jget(contract, "wage"))},
           {"league_id", jget(r, "league_id")},
           {"minutes", num_json(num(jget(r, "minutes")))},
           {"appearances", num_json(num(jget(r, "appearances")))},
           {"rating", num_json(num(r.contains("average_rating") ? jget(r, "average_rating") : jget(r, "rating")))},
           {"field_status", Json::object()}};
    players.push_back(std::move(p));
  }
  Json date = jget(snapshot, "ingame_date");
  if (date.is_null()) date = jget(snapshot, "date");
  const Json context{{"managed_team_id", team}, {"game_date", date}};
  const Json tactics = Json::array({tactic});
  AnalyzeOptions o;
  // The options hold pointers to these locals and to the parameters, so all of them must live
  // until analyze_squad has returned.
  o.tactic_override = &tactic;
  o.tactics_override = &tactics;
  o.players_override = &players;
  o.context_override = &context;
  o.managed_club_uid_override = &managed_club_uid;
  const Json report = analyze_squad(data_dir, o);
  Json out = Json::array();
  const Json& xi = jget(report, "best_xi");
  // No best_xi gives no slot rows. A slot that was scored on the other side alone is then
  // not_evaluable in diff.
  if (!xi.is_array()) return out;
  for (const Json& s : xi) {
    const Json& starter = jget(s, "starter");
    const Json& backup = jget(s, "second_option");
    const Json& pos = jget(s, "position");
    const bool has_starter = starter.is_object();
    std::string basis = "Existing ORREL position-group engine; proxy score";
    // The engine's own reason, when it gives one, replaces the general wording; diff later shows
    // it as the score method.
    if (auto reason = jstr(starter, "slot_score_reason"); reason && !reason->empty()) basis = *reason;
    Json causes = Json::array();
    if (const Json& flags = jget(s, "risk_flags"); flags.is_array()) causes = flags;
    // This label is what diff pairs the two sides by. Without a position, the slot number stands
    // in as text.
    out.push_back(Json{{"slot", pos.is_null() || (pos.is_string() && pos.get<std::string>().empty())
                                    ? Json(text(jget(s, "slot_number")))
                                    : pos},
                       {"slot_number", jget(s, "slot_number")},
                       {"starter", jget(starter, "name")},
                       {"starter_player_id", jget(starter, "player_id")},
                       {"starter_slot_score_100", jget(starter, "slot_score_100")},
                       {"backup", jget(backup, "name")},
                       {"backup_player_id", jget(backup, "player_id")},
                       {"backup_slot_score_100", jget(backup, "slot_score_100")},
                       {"slot_score_status", has_starter ? Json(jstr_or(starter, "slot_score_status", "unavailable"))
                                                         : Json("unavailable")},
                       {"score_basis", basis},
                       {"starter_left", !has_starter},
                       {"causes", causes}});
  }
  return out;
}

// ------------------------------------------------------------------ comparing two snapshots

namespace {

using Triple = std::tuple<std::string, std::string, std::string>;

// A player is the same person only if id, name and birth date all agree. One id with a different
// name or birth date therefore gives two identities, which diff looks for and excludes.
Triple identity(const Json& row) {
  return {text(first_of(row, {"uid", "player_id"})), text(first_of(row, {"full_name", "name"})),
          text(jget(row, "birth_date"))};
}

Json triple_json(const Triple& t) { return Json::array({std::get<0>(t), std::get<1>(t), std::get<2>(t)}); }

// Falls back from players to player_rows, then to a static empty array, so the reference stays
// valid in each case. diff keeps pointers to the rows it gets from here.
const Json& rows_of(const Json& snap) {
  static const Json kEmpty = Json::array();
  const Json* r = jfind(snap, "players");
  if (!r || !r->is_array()) r = jfind(snap, "player_rows");
  return r && r->is_array() ? *r : kEmpty;
}

Json date_of(const Json& snap) {
  const Json& d = jget(snap, "ingame_date");
  return d.is_null() ? jget(snap, "date") : d;
}

// hidden is set for the ca and pa items alone, so a reader can tell them apart from visible facts.
Json item(const std::string& field, const Json& from, const Json& to, const std::string& status, bool hidden = false) {
  return Json{{"field", field}, {"from", from}, {"to", to}, {"status", status}, {"source", "save"}, {"uses_hidden", hidden}};
}

// The flat column wins and the nested contract is the fallback. The result is returned by value
// because the parsed contract is a temporary.
Json own_or_contract(const Json& row, const char* own, const char* key) {
  const Json& v = first_of(row, {own});
  if (!v.is_null()) return v;
  return jget(weekly::parsed(jget(row, "contract")), key);
}

// Negative once the contract has run out: an end of 2026-07-01 seen on 2026-06-01 gives 30, seen
// on 2026-07-03 it gives -2. If either date is missing there is no answer, rather than 0.
std::optional<int64_t> days_left(const Json& row, const Json& snap_date) {
  const auto end = weekly::date10(own_or_contract(row, "contract_end", "end"));
  const auto at = weekly::date10(snap_date);
  if (!end || !at) return std::nullopt;
  return end->days() - at->days();
}

// The whole text has to match after upper-casing, so an absent position counts as outfield.
bool goalkeeper_position(const Json& v) {
  const std::string p = to_upper(text(v));
  return p == "G" || p == "GK" || p == "KL";
}

struct Bands {
  std::optional<double> y, e, p, d;
  std::string label(const std::optional<double>& age) const {
    // A single missing bound makes all labels unavailable, and this is tested before the age.
    if (!y || !e || !p || !d) return "age_band_unavailable";
    if (!age) return "age_unavailable";
    // The highest band is tested first and includes its bound: with d at 29, an age of 29 gives
    // "29_plus".
    if (*age >= *d) return whole(*d) + "_plus";
    if (*age > *p) return whole(*p + 1) + "_to_" + whole(*d - 1);
    if (*age > *y) return whole(*y + 1) + "_to_" + whole(*e);
    return whole(*y) + "_or_younger";
  }
};

}  // namespace

// Works in stages: read the settings, pair players by identity, collect the items of each player,
// attach the match lens's answers, then judge the slots. The snapshots are not modified. Without a
// config the file is loaded, which can throw.
Json diff(const Json& earlier, const Json& later, const Json* config, const std::optional<fs::path>& vantor_path,
          const std::optional<std::string>& save_sha256) {
  const Json loaded = config ? Json() : load_scan_config();
  // cfg refers either to the caller's document or to loaded, and section() hands out references
  // into it, so loaded has to stay in scope for the whole function.
  const Json& cfg = config ? *config : loaded;
  const std::string mode = scan_mode(cfg);
  const bool analytical = mode == "analytical";
  const Json& age_bands = section(cfg, "age_bands");
  const auto gk_age = wrapped(age_bands, "goalkeeper"), out_age = wrapped(age_bands, "outfield");
  const auto months = wrapped(cfg, "contract_months");
  const auto threshold = wrapped(cfg, "slot_delta_points");
  // Chooses the status wording of injury items and nothing else: "unconfirmed" if the configured
  // list names that word, otherwise "not_evaluable". It does not decide whether an injury change
  // is reported.
  bool injury_unconfirmed = false;
  {
    const Json& st = jget(cfg, "injury_input_statuses");
    const Json& list = st.is_object() ? jget(st, "value") : st;
    if (list.is_array())
      for (const Json& s : list)
        if (s == "unconfirmed") injury_unconfirmed = true;
  }
  const Json& sb = section(cfg, "summary_age_bands");
  const Bands bands{wrapped(sb, "young_max"), wrapped(sb, "early_career_max"), wrapped(sb, "prime_max"),
                    wrapped(sb, "decline_signal_min")};
  // The scan's own mode narrows the run's, never widens it.
  const bool abilities = analytical && realism::allowed("ca") && realism::allowed("pa");
  std::map<std::string, bool> attr_ok;
  // A hidden attribute needs both the run's permission and an analytical scan. The answer is
  // remembered by name because the same attributes come up again for each player.
  auto attribute_allowed = [&](const std::string& name) {
    auto it = attr_ok.find(name);
    if (it != attr_ok.end()) return it->second;
    const bool ok = realism::allowed(name) && (analytical || !realism::is_hidden(name));
    return attr_ok[name] = ok;
  };
  std::vector<const char*> injury_fields;
  for (const char* f : {"injuries", "injured", "injury"})
    if (realism::allowed(f)) injury_fields.push_back(f);

  const Json before_date = date_of(earlier), after_date = date_of(later);
  // The values point into the rows of earlier and later, which must not change while these maps
  // are in use. If two rows share an identity, the last one wins.
  std::map<Triple, const Json*> a, b;
  for (const Json& r : rows_of(earlier)) a[identity(r)] = &r;
  for (const Json& r : rows_of(later)) b[identity(r)] = &r;

  // Identity mismatches: one id, two different people.
  Json mismatches = Json::array();
  {
    // Rows without an id are left out here, because they would all fall under the same empty key
    // and look like mismatches.
    std::map<std::string, Triple> ida, idb;
    for (const auto& [t, r] : a)
      if (!std::get<0>(t).empty()) ida[std::get<0>(t)] = t;
    for (const auto& [t, r] : b)
      if (!std::get<0>(t).empty()) idb[std::get<0>(t)] = t;
    for (const auto& [id, ta] : ida) {
      auto it = idb.find(id);
      if (it == idb.end() || it->second == ta) continue;
      mismatches.push_back(Json{{"person_id", id}, {"from", triple_json(ta)}, {"to", triple_json(it->second)},
                                {"status", "mismatch_excluded"}});
      // Both sides are removed, or one id seen as two people would count as one departure and one
      // arrival. The triples used here are copies held in ida and idb, so erasing from a and b
      // does not invalidate them.
      a.erase(ta);
      b.erase(it->second);
    }
  }

  // The union decides who is visited and in what order: by id as text, then name, then birth date.
  // "10" therefore comes before "2", and repeated runs give the same order.
  std::set<Triple> all;
  for (const auto& [t, r] : a) all.insert(t);
  for (const auto& [t, r] : b) all.insert(t);
  Json changes = Json::array();
  Json gains = Json::object();
  Json declines = Json::array();
  int in = 0, out = 0, contracts = 0, loans_started = 0, loans_returned = 0;
  for (const Triple& t : all) {
    auto ia = a.find(t);
    auto ib = b.find(t);
    Json items = Json::array();
    const Json* before = ia == a.end() ? nullptr : ia->second;
    const Json* after = ib == b.end() ? nullptr : ib->second;
    // A player found on one side alone gets a single movement item, since there is no second row
    // to compare fields with. Against an empty earlier snapshot everyone counts as joined, which
    // is why scan_archives resets changes and summary for a baseline.
    if (!before) {
      items.push_back(item("squad_movement", nullptr, "joined", "save_consistent"));
      ++in;
    } else if (!after) {
      items.push_back(item("squad_movement", "club", "left", "save_consistent"));
      ++out;
    } else {
      const Json& x = *before;
      const Json& y = *after;
      // snapshot_rows keeps players lent by the club, so a loan shows up as a change of state
      // between two rows and not as a departure.
      const bool la = weekly::on_loan(x), lb = weekly::on_loan(y);
      if (!la && lb) {
        items.push_back(item("squad_movement", "club", "loaned out", "save_consistent"));
        ++loans_started;
      } else if (la && !lb) {
        items.push_back(item("squad_movement", "loaned out", "returned", "save_consistent"));
        ++loans_returned;
      }
      auto add_if = [&](const std::string& field, const Json& from, const Json& to, const char* status) {
        // Json equality looks at type as well: 1 equals 1.0, but the number 1 and the text "1"
        // differ. A value that appears or disappears also counts as a change.
        if (from != to) items.push_back(item(field, from, to, status));
      };
      add_if("team_slot", jget(x, "team_slot"), jget(y, "team_slot"), "save_consistent");
      // The list size is noted so that a player whose wage and contract end both changed adds one
      // to contracts, not two. The two contract items must stay between this line and the check
      // that follows them.
      const size_t before_contract = items.size();
      // The save's wages, in euros as the import reads them.
      add_if("wage", dev::euro_wage(own_or_contract(x, "wage", "wage")), dev::euro_wage(own_or_contract(y, "wage", "wage")),
             "verified");
      add_if("contract_end", own_or_contract(x, "contract_end", "end"), own_or_contract(y, "contract_end", "end"),
             "verified");
      if (items.size() > before_contract) ++contracts;
      add_if("age", jget(x, "age"), jget(y, "age"), "verified");
      add_if("minutes", jget(x, "minutes"), jget(y, "minutes"), "verified");
      add_if("appearances", jget(x, "appearances"), jget(y, "appearances"), "verified");
      auto rating = [](const Json& r) { return r.contains("average_rating") ? jget(r, "average_rating") : jget(r, "rating"); };
      add_if("average_rating", rating(x), rating(y), "verified");
      // Age band crossing.
      const auto age_a = num(jget(x, "age")), age_b = num(jget(y, "age"));
      // The later position picks the limit. With a limit of 30, going from 29 to 30 is reported
      // and from 30 to 31 is not, so a crossing appears once.
      const auto band = goalkeeper_position(jget(y, "position")) ? gk_age : out_age;
      if (age_a && age_b && band && *age_a < *band && *band <= *age_b)
        items.push_back(item("age_band_crossing", *age_a, *age_b, "MODELLED"));
      // Contract-expiry window.
      if (months) {
        // A month counts as 30 days, and a fractional setting is cut to whole months: 6 gives a
        // window of 180 days.
        const int64_t window = static_cast<int64_t>(*months) * 30;
        const auto da = days_left(x, before_date), db = days_left(y, after_date);
        // Reports the entry into the window, not the stay in it. With 180 days, 200 to 170 is
        // reported and 170 to 140 is not. An unknown earlier end counts as outside, and a contract
        // already past its end counts as inside.
        if (db && *db <= window && (!da || *da > window)) {
          Json w{{"field", "contract_expiry_window"},
                 {"to", "<= " + whole(*months) + " months"},
                 {"status", "save_consistent"},
                 {"source", "save"},
                 {"uses_hidden", false}};
          items.push_back(std::move(w));
        }
      }
      // Visible attributes.
      const Json ax = weekly::parsed(jget(x, "attributes")), ay = weekly::parsed(jget(y, "attributes"));
      if (ax.is_object() && ay.is_object()) {
        std::map<std::string, double> deltas;
        for (auto it = ax.begin(); it != ax.end(); ++it) {
          auto jt = ay.find(it.key());
          // An attribute that is missing on one side has no delta and is skipped, as is one that
          // this run may not show.
          if (jt == ay.end() || !attribute_allowed(it.key())) continue;
          if (!it.value().is_number() || !jt.value().is_number()) continue;
          const double d = jt.value().get<double>() - it.value().get<double>();
          if (d != 0) deltas[it.key()] = d;
        }
        if (!deltas.empty()) {
          Json dj = Json::object();
          double sum = 0;
          for (const auto& [k, d] : deltas) {
            // Whole deltas are stored as integers, so the document shows 2 and not 2.0.
            dj[k] = d == static_cast<int64_t>(d) ? Json(static_cast<int64_t>(d)) : Json(d);
            sum += d;
          }
          Json v = item("visible_attributes", nullptr, nullptr, "verified");
          v["sum_delta"] = sum == static_cast<int64_t>(sum) ? Json(static_cast<int64_t>(sum)) : Json(sum);
          v["deltas"] = dj;
          items.push_back(std::move(v));
          // Summary bands.
          std::optional<double> age = num(jget(y, "age"));
          for (const Json& i : items)
            if (i["field"] == "age") age = num(i["to"]);
          // The later age decides the band, so a player who moved up a band between the snapshots
          // counts in the new one.
          const std::string label = bands.label(age);
          Json& g = gains[label];
          // gains[label] creates a null entry at first use. It gets both sections at once, so a
          // band that has only gains still shows an empty losses object.
          if (g.is_null()) g = Json{{"gains", Json::object()}, {"losses", Json::object()}};
          Json losses = Json::object();
          for (const auto& [k, d] : deltas) {
            Json& slot = g[d > 0 ? "gains" : "losses"][k];
            // Band totals add up sizes without a sign, across players: losses of 1 and 2 in the
            // same attribute give 3 under losses. The per-player losses kept for the decline list
            // stay negative.
            slot = (slot.is_null() ? 0.0 : slot.get<double>()) + std::abs(d);
            if (d < 0) losses[k] = dj[k];
          }
          // The bound is decline_signal_min from the configuration, whatever figure the summary
          // key carries. A player qualifies with one falling attribute, even if others rose by
          // more.
          if (age && bands.d && *age >= *bands.d && !losses.empty())
            declines.push_back(Json{{"player_id", std::get<0>(t)}, {"name", std::get<1>(t)}, {"age", *age}, {"losses", losses}});
        }
      }
      // Injury, only from the fields the run allows.
      for (const char* f : injury_fields)
        if (jget(x, f) != jget(y, f)) {
          Json i = item("injury", jget(x, f), jget(y, f), injury_unconfirmed ? "unconfirmed" : "not_evaluable");
          i["reason"] = "injury input status is unconfirmed";
          items.push_back(std::move(i));
          // The three field names cover the same subject, so the first one that differs speaks for
          // it and the player gets one injury item at most.
          break;
        }
      // Ability, in an analytical scan of an analytical run only.
      if (abilities) {
        for (const auto& [own, key] : {std::pair{"ca", "current"}, std::pair{"pa", "potential"}}) {
          std::optional<double> va = num(jget(x, own)), vb = num(jget(y, own));
          // If either side lacks the flat value, both are read again from the ability object, so
          // the two numbers always come from the same kind of source.
          if (!va || !vb) {
            va = num(jget(weekly::parsed(jget(x, "ability")), key));
            vb = num(jget(weekly::parsed(jget(y, "ability")), key));
          }
          if (va && vb && *va != *vb) items.push_back(item(own, *va, *vb, "analytical", true));
        }
      }
    }
    // A player with no difference leaves no entry, so changes lists only those with something to
    // report.
    if (items.empty()) continue;
    changes.push_back(Json{{"player_id", std::get<0>(t)}, {"name", std::get<1>(t)}, {"birth_date", std::get<2>(t)},
                           {"items", items}});
  }

  // Answers of the match lens.
  Json answers{{"status", "no VANTOR answers yet"}, {"items", Json::array()}};
  {
    // Without a save hash the answers of whichever save are accepted. scan_archives passes "" when
    // it does not know the hash, and same_save rejects that, so the default "no VANTOR answers
    // yet" stays.
    if (auto doc = weekly::try_json(vantor_path.value_or(paths::run_dir("handoff", "vantor_to_orrel.json"))); doc && doc->is_object() && (!save_sha256 || weekly::same_save(*doc, save_sha256)))
      if (const Json& its = jget(*doc, "items"); its.is_array() && !its.empty()) {
        answers["status"] = "available";
        answers["items"] = its;
      }
  }

  // Slot verdicts.
  auto index_slots = [](const Json& snap) {
    std::map<std::string, Json> m;
    if (const Json& s = jget(snap, "slot_scores"); s.is_array())
      for (const Json& r : s) m[text(jget(r, "slot"))] = r;
    return m;
  };
  auto ids_of = [](const Json& snap) {
    std::set<std::string> ids;
    for (const Json& r : rows_of(snap)) ids.insert(text(first_of(r, {"uid", "player_id"})));
    return ids;
  };
  // Looks the starter up in the later rows. An empty id is refused first, or a slot without a
  // starter could match a row without an id.
  auto later_loaned = [&](const Json& id) {
    const std::string want = text(id);
    if (want.empty()) return false;
    for (const Json& r : rows_of(later))
      if (text(first_of(r, {"uid", "player_id"})) == want) return weekly::on_loan(r);
    return false;
  };
  const auto sa = index_slots(earlier), sb_ = index_slots(later);
  const auto ids_a = ids_of(earlier), ids_b = ids_of(later);
  std::set<std::string> labels;
  for (const auto& [k, v] : sa) labels.insert(k);
  for (const auto& [k, v] : sb_) labels.insert(k);
  Json verdicts = Json::array();
  // The five verdicts slot_verdict can return are all seeded with 0. The tally below reads the old
  // count with get<int>(), which throws on a null, so a new verdict needs an entry here.
  Json counts{{"IMPROVED", 0}, {"WEAKENED", 0}, {"VULNERABLE", 0}, {"UNCHANGED", 0}, {"not_evaluable", 0}};
  // Takes the starter's score under its full key if the row has that key at all, even when it is
  // null, and otherwise the shorter key.
  auto score = [](const Json& r) {
    return num(r.contains("starter_slot_score_100") ? jget(r, "starter_slot_score_100") : jget(r, "slot_score_100"));
  };
  // A cause may be a plain string or an object with a flag field; both reduce to the same text, so
  // the two forms can be compared.
  auto flags_of = [](const Json& r) {
    std::set<std::string> f;
    if (const Json& c = jget(r, "causes"); c.is_array())
      for (const Json& x : c) f.insert(x.is_object() ? text(jget(x, "flag")) : text(x));
    return f;
  };
  for (const std::string& label : labels) {
    // A slot known to one side alone gets an empty object for the other. That side then has no
    // score, and the verdict is not_evaluable.
    const Json before = sa.count(label) ? sa.at(label) : Json::object();
    const Json after = sb_.count(label) ? sb_.at(label) : Json::object();
    VerdictFlags f;
    const std::string old_id = text(jget(before, "starter_player_id"));
    // The old starter must be in the earlier rows and gone from the later ones. One who merely
    // lost his place is still in the squad and has not left, and an earlier snapshot without rows
    // proves nothing.
    f.starter_left = jbool_or(after, "starter_left", false) ||
                     (!old_id.empty() && ids_a.count(old_id) && !ids_b.count(old_id));
    f.starter_loaned = jbool_or(after, "starter_loaned", false) || later_loaned(jget(after, "starter_player_id"));
    f.starter_injured = jbool_or(after, "starter_injured", false);
    f.newly_vulnerable = jbool_or(after, "newly_vulnerable", false);
    if (!f.newly_vulnerable) {
      // Without an explicit mark, the slot is newly vulnerable when the later side has a flag the
      // earlier one lacks. Flags {a} to {a, b} set it; {a, b} to {a} does not.
      const auto fa = flags_of(before), fb = flags_of(after);
      for (const auto& x : fb)
        if (!fa.count(x)) f.newly_vulnerable = true;
    }
    const Json& causes = jget(after, "causes");
    auto side = [&](const Json& r) {
      return Json{{"starter", jget(r, "starter")},
                  {"starter_slot_score_100", num_json(score(r))},
                  {"backup", jget(r, "backup")},
                  {"backup_slot_score_100", jget(r, "backup_slot_score_100")}};
    };
    const Json evidence = Json::array(
        {Json{{"before", side(before)}, {"after", side(after)}, {"risk_flags", causes.is_array() ? causes : Json::array()}}});
    Json v = slot_verdict(score(before), score(after), threshold, f, evidence);
    v["starter"] = jget(after, "starter");
    v["backup"] = jget(after, "backup");
    v["starter_slot_score_100"] = num_json(score(after));
    v["backup_slot_score_100"] = jget(after, "backup_slot_score_100");
    v["slot"] = label;
    v["score_method"] = jstr_or(after, "score_basis", "Existing ORREL engine; score status supplied by engine");
    v["score_status"] = jstr_or(after, "slot_score_status", "unavailable");
    counts[v["verdict"].get<std::string>()] = counts[v["verdict"].get<std::string>()].get<int>() + 1;
    verdicts.push_back(std::move(v));
  }

  // An empty later snapshot has no mode, and the scan then says "short". A later snapshot with
  // content passes its own value on, even if that is null.
  const Json dev_mode = jget(later, "development_mode");
  // players_in and transfers_in carry the same count, as do the two out keys; render_scan_markdown
  // reads the transfers pair.
  Json scan{{"schema_version", 1},
            {"owner", "ORREL"},
            {"from_date", before_date},
            {"to_date", after_date},
            {"development_mode", later.is_object() && !later.empty() ? dev_mode : Json("short")},
            {"save_sha256", Json{{"from", jget(earlier, "sha256")}, {"to", jget(later, "sha256")}}},
            {"changes", changes},
            {"mismatches", mismatches},
            {"slot_verdicts", verdicts},
            {"vantor_answers", answers},
            {"summary", Json{{"players_in", in},
                             {"players_out", out},
                             {"contracts_changed", contracts},
                             {"loans_started", loans_started},
                             {"loans_returned", loans_returned},
                             {"transfers_in", in},
                             {"transfers_out", out},
                             {"slot_verdict_counts", counts},
                             {"visible_attribute_gains_by_age_band", gains},
                             {"decline_signals_age_29_plus", declines}}},
            {"limitations", Json::array()}};
  return scan;
}

// ------------------------------------------------------------------ Markdown

std::string render_scan_markdown(const Json& scan, const availability::Roster& roster) {
  // People read these lines: values in their readable form.
  static const auto text = [](const Json& v) { return v.is_null() ? std::string() : readable::value(v); };
  // text is static, so this lambda can use it without a capture. Null prints as "unavailable"
  // here, where text alone would leave a gap in the line.
  auto or_unavailable = [](const Json& v) { return v.is_null() ? std::string("unavailable") : text(v); };
  std::vector<std::string> lines{"# Squad scan", "",
                                 "Period: " + or_unavailable(jget(scan, "from_date")) + " to " +
                                     or_unavailable(jget(scan, "to_date")),
                                 ""};
  // scan_archives sets from_date to null when there is no earlier snapshot to compare with.
  if (jget(scan, "from_date").is_null()) {
    lines.push_back("Baseline only - nothing to compare.");
    lines.push_back("");
  }
  const Json& summary = jget(scan, "summary");
  lines.push_back("## Slot verdicts");
  std::string counts = "- Counts: ";
  // The baseline summary has no verdict counts, and the line then ends after its label.
  if (const Json& c = jget(summary, "slot_verdict_counts"); c.is_object()) {
    bool first = true;
    for (auto it = c.begin(); it != c.end(); ++it) {
      counts += (first ? "" : ", ") + readable::code_words(it.key()) + " " + text(it.value());
      first = false;
    }
  }
  lines.push_back(counts);
  // Shows the first five in the order diff produced, which is by slot label and not by severity.
  if (const Json& v = jget(scan, "slot_verdicts"); v.is_array())
    for (size_t i = 0; i < v.size() && i < 5; ++i)
      lines.push_back("- " + text(jget(v[i], "slot")) + ": " + readable::code_words(text(jget(v[i], "verdict"))) + " (starter " +
                      or_unavailable(jget(v[i], "starter_slot_score_100")) + "; backup " +
                      or_unavailable(jget(v[i], "backup_slot_score_100")) + ")");
  // The baseline summary lacks the transfer and loan keys, so a missing one prints as 0.
  auto count = [&](const char* k) { return std::to_string(jint_or(summary, k, 0)); };
  lines.push_back("");
  lines.push_back("## Squad summary");
  lines.push_back("- Transfers in/out: " + count("transfers_in") + "/" + count("transfers_out") +
                  "; loans started/returned: " + count("loans_started") + "/" + count("loans_returned"));
  lines.push_back("");
  lines.push_back("## Top changes");
  const Json& changes = jget(scan, "changes");
  if (!changes.is_array() || changes.empty()) {
    lines.push_back("- No comparable changes; missing fields remain unavailable.");
  } else {
    // The first five in diff's identity order; the size of a change plays no part.
    for (size_t i = 0; i < changes.size() && i < 5; ++i) {
      std::string name = text(jget(changes[i], "name"));
      name = name.empty() ? "Unnamed player" : roster.named(name, text(jget(changes[i], "player_id")));
      std::string fields;
      for (const Json& it : jget(changes[i], "items")) fields += (fields.empty() ? "" : ", ") + readable::code_words(text(jget(it, "field")));
      lines.push_back("- " + name + ": " + fields);
    }
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// ------------------------------------------------------------------ selecting the snapshots

namespace {

// Names the columns requested from an archived table. It covers what identity, diff and
// recompute_snapshot_slots read, so a field newly compared there has to be added here, or it will
// read as absent.
const std::vector<std::string> kScanColumns{
    "uid", "player_id", "full_name", "name", "birth_date", "team_club_uid", "club_uid", "team_id", "team_slot",
    "on_loan", "loan_parent_club_uid", "natural_positions", "accomplished_positions", "age", "attributes", "ability",
    "contract", "wage", "contract_end", "minutes", "appearances", "average_rating", "rating", "league_id", "position",
    "ca", "pa", "injuries", "injured", "injury"};

// The slot scores rank players against the user's league hierarchy: when a damaged one made them fail,
// the console names it (the scan itself carries on with the failure as a limitation).
void name_damaged_hierarchy() {
  const fs::path path = leagues::default_hierarchy_path();
  // Loading again has one purpose, to get the error text. A missing file is passed over in
  // silence; one that exists but cannot be loaded is named.
  try {
    leagues::load_hierarchy(path);
  } catch (const FileNotFoundError&) {
  } catch (const Error& e) {
    report_damaged_input(path.string(), e.what());
  }
}

std::vector<Json> snapshot_rows(const fs::path& folder, const Json& club_uid) {
  const std::optional<std::string> club = id_text(club_uid);
  std::vector<Json> rows = weekly::archived_rows(folder, "players.csv", kScanColumns, club);
  // The second table name is tried when players.csv is missing and also when it holds no record of
  // the club.
  if (rows.empty()) rows = weekly::archived_rows(folder, "imported_players.csv", kScanColumns, club);
  if (!club) return rows;
  std::vector<Json> kept;
  for (Json& r : rows) {
    // team_club_uid takes precedence over club_uid. A row with our club_uid but another
    // team_club_uid passes the wide filter in archived_rows and is dropped here, unless our club
    // is lending the player out.
    const bool mine = text(first_of(r, {"team_club_uid", "club_uid"})) == *club;
    const bool lent = to_lower(text(jget(r, "on_loan"))) == "true" && text(jget(r, "loan_parent_club_uid")) == *club;
    if (mine || lent) kept.push_back(std::move(r));
  }
  return kept;
}

}  // namespace

Json scan_archives(const fs::path& data_dir, const ScanOptions& options) {
  const Json cfg = load_scan_config();  // a missing or malformed configuration stops the scan
  // A missing or unreadable context becomes an empty object. The save hash is then unknown and
  // manifests are not narrowed by club.
  const Json context = weekly::try_json(data_dir / "save_context.json").value_or(Json::object());
  const std::optional<std::string> sha = jstr(context, "save_sha256");
  std::vector<fs::path> manifests;
  if (options.snapshots_root) {
    manifests = weekly::manifests_under(*options.snapshots_root);
  } else {
    // The shared snapshot root is searched only if the data directory has no manifest. A root
    // given in the options is used alone, without a fallback.
    manifests = weekly::manifests_under(data_dir / "snapshots");
    if (manifests.empty()) manifests = weekly::manifests_under(snapshots_root());
  }
  // The career.
  if (options.career_id) {
    std::vector<fs::path> kept;
    std::set<std::string> known;
    for (const fs::path& m : manifests)
      if (auto doc = weekly::try_json(m)) {
        const std::string id = text(jget(*doc, "career_id"));
        if (id == *options.career_id) kept.push_back(m);
        if (!id.empty()) known.insert(id);
      }
    // A career that is not archived is a mistake in the call, not a career without snapshots.
    if (kept.empty()) {
      const std::vector<std::string> ids(known.begin(), known.end());
      throw ValueError("no archived career has the id " + py_repr(*options.career_id) + "; " +
                       (ids.empty() ? std::string("no career is archived") : "the archived careers are: " + join(ids, ", ")));
    }
    manifests = kept;
  } else if (const Json& club = jget(context, "managed_club_uid"); !club.is_null()) {
    // Without a career id, the managed club picks the career, once for each root; a root lies two
    // levels above its manifest. Paths are compared as spelled, so find_career_manifest has to
    // return the same spelling as manifests_under. With neither id nor club, all manifests stay
    // in.
    std::set<fs::path> roots, chosen;
    for (const fs::path& m : manifests) roots.insert(m.parent_path().parent_path());
    for (const fs::path& r : roots)
      if (auto found = find_career_manifest(club, r)) chosen.insert(*found);
    std::vector<fs::path> kept;
    for (const fs::path& m : manifests)
      if (chosen.count(m)) kept.push_back(m);
    manifests = kept;
  }
  // The dated entries.
  std::vector<Json> snaps;
  std::vector<fs::path> folders;
  for (const fs::path& m : manifests) {
    const auto doc = weekly::try_json(m);
    if (!doc || !doc->is_object()) continue;
    const Json& entries = jget(*doc, "snapshots");
    if (!entries.is_array()) continue;
    for (const Json& e : entries) {
      if (!e.is_object()) continue;
      // ISO dates sort as text in calendar order, so plain string comparison is enough here. Two
      // given dates select exactly those days; one alone leaves the range open on the other side,
      // with the given day included.
      const std::string date = text(jget(e, "ingame_date")).substr(0, 10);
      if (options.from_date && options.to_date) {
        if (date != *options.from_date && date != *options.to_date) continue;
      } else if (options.from_date) {
        if (date < *options.from_date) continue;
      } else if (options.to_date) {
        if (date > *options.to_date) continue;
      }
      Json s = e;
      // Rows stay empty for now and are loaded for the chosen pair only, since reading them for
      // each dated entry would be costly.
      s["players"] = Json::array();
      folders.push_back(m.parent_path() / date);
      // The index travels with the entry through the sort below, so it still finds its folder when
      // positions have changed. It is a working key and is removed once the rows are read.
      s["_folder"] = folders.size() - 1;
      s["managed_team_id"] = e.contains("managed_team_id") ? e["managed_team_id"] : jget(*doc, "managed_team_id");
      s["development_mode"] = jget(*doc, "development_mode");
      s["slot_scores"] = Json::array();
      snaps.push_back(std::move(s));
    }
  }
  std::stable_sort(snaps.begin(), snaps.end(), [](const Json& x, const Json& y) {
    return text(jget(x, "ingame_date")) < text(jget(y, "ingame_date"));
  });
  // Both point into snaps. They may be set only after the last push_back and the sort, because
  // growth would invalidate them and sorting would move other entries beneath them.
  Json* earlier = nullptr;
  Json* later = nullptr;
  if (options.from_date && options.to_date) {
    // Takes the first entry for each date. With the same date twice, both pointers end up on the
    // same entry.
    for (Json& s : snaps) {
      const std::string d = text(jget(s, "ingame_date")).substr(0, 10);
      if (!earlier && d == *options.from_date) earlier = &s;
      if (!later && d == *options.to_date) later = &s;
    }
    if (!earlier || !later) earlier = nullptr;  // one of the two dates is not archived: a baseline
  } else if (snaps.size() >= 2) {
    // Without a full pair of dates, the two latest entries inside the range are compared, not its
    // first and last.
    earlier = &snaps[snaps.size() - 2];
    later = &snaps.back();
  } else if (snaps.size() == 1) {
    later = &snaps.back();
  }
  // Rows only for the chosen snapshots, both read at once: a large world's players.csv is big. The
  // reads depend on no visibility mode.
  auto rows_of_snap = [&](Json* snap) {
    // The task holds folders by reference and reads its snap, so neither may be changed until the
    // future has been collected.
    return beside(carry_read_context([&folders, snap] {
      return snapshot_rows(folders[(*snap)["_folder"].get<size_t>()], jget(*snap, "managed_club_uid"));
    }));
  };
  {
    std::optional<std::future<std::vector<Json>>> first;
    // The task reads earlier while this thread writes into later, which works because they are
    // different objects. When they are the same, no task is started and the rows are shared
    // afterwards.
    if (earlier && earlier != later) first = rows_of_snap(earlier);
    if (later) (*later)["players"] = snapshot_rows(folders[(*later)["_folder"].get<size_t>()], jget(*later, "managed_club_uid"));
    if (first) (*earlier)["players"] = first->get();
    else if (earlier) (*earlier)["players"] = (*later)["players"];
  }
  for (Json& snap : snaps) snap.erase("_folder");
  const fs::path answers = data_dir / "handoff" / "vantor_to_orrel.json";
  if (!earlier) {
    const Json empty = Json::object();
    // The baseline still goes through diff, which gives the scan its usual shape and the match
    // lens's answers. Against the empty side every player would count as joined, so from_date,
    // changes and summary are replaced afterwards.
    Json scan = diff(empty, later ? *later : empty, &cfg, answers, sha.value_or(""));
    scan["from_date"] = nullptr;
    scan["changes"] = Json::array();
    scan["summary"] = Json{{"players_in", 0}, {"players_out", 0}, {"contracts_changed", 0}};
    return scan;
  }
  // Works on copies, so the slot scores are added without touching snaps.
  Json a = *earlier, b = *later;
  std::optional<std::string> limitation;
  Json tactic;
  if (auto doc = weekly::try_json(data_dir / "tactics.json"))
    if (const Json& list = jget(*doc, "tactics"); list.is_array())
      for (const Json& t : list)
        if (text(jget(t, "team_slot")) == "0") {
          tactic = t;
          break;
        }
  if (tactic.is_null()) {
    limitation = "No team-slot-0 tactic was available to recompute archived slot scores.";
  } else {
    try {
      a["slot_scores"] = recompute_snapshot_slots(a, tactic, jget(a, "managed_club_uid"), data_dir);
      b["slot_scores"] = recompute_snapshot_slots(b, tactic, jget(b, "managed_club_uid"), data_dir);
    } catch (const Error& e) {
      // Both sides are cleared, even if the first had been scored, so that no half-scored pair
      // reaches diff. The player changes do not depend on the scores and are still reported.
      a["slot_scores"] = Json::array();
      b["slot_scores"] = Json::array();
      limitation = std::string("Slot-score recomputation failed: ") + e.type_name() + ": " + e.what();
      name_damaged_hierarchy();
    } catch (const nlohmann::json::exception& e) {
      a["slot_scores"] = Json::array();
      b["slot_scores"] = Json::array();
      limitation = std::string("Slot-score recomputation failed: TypeError: ") + e.what();
    }
  }
  Json scan = diff(a, b, &cfg, answers, sha.value_or(""));
  // Because one tactic scores both sides, a difference in slot score does not come from a change
  // of tactic.
  scan["tactic_basis"] =
      "Current saved team-slot-0 tactic applied to both archived player snapshots; historical tactics are not archived.";
  scan["tactic_name"] = tactic.is_null() ? Json() : jget(tactic, "name");
  if (limitation) scan["limitations"].push_back(*limitation);
  return scan;
}

}  // namespace fmk::squad
