/*
 * Compares two dated scout history records of one role and turns the difference into a season
 * review: outcomes per player, signings, lesson drafts, value trends by age band and answers to
 * fixed questions. review_record picks the record pair, then reads the archived snapshots, which
 * supply club membership, minutes and transfer values; classify_outcome and draft_lessons judge
 * what it gathers. The per-player value changes stay outside the JSON as plain structs, because
 * they cover a whole world. review expands them in memory, while write_review hands them to the
 * JSON writer one at a time. write_review also renders the Markdown page and appends a lessons
 * block unless the same body already stands in the file.
 */
#include "fm_kestry/recruitment/review.hpp"

#include <cctype>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_deferred.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/recruitment/history.hpp"
#include "fm_kestry/recruitment/needs.hpp"
#include "fm_kestry/squad/snapshots.hpp"

namespace fmk::recruitment {

// The order is part of the logic: review_record picks its special answers by index 3 (values) and
// index 6 (model), so moving or inserting a question attaches those answers to the wrong text. The
// entry at index 5 is matched by its shared constant instead.
const char* const QUESTIONS[7] = {"Did we recruit the right players?",
                                  "Did the players fit the role and team?",
                                  "Did the squad improve?",
                                  "Did player values increase?",
                                  "Did the club make a profit?",
                                  QUESTION_PERFORMANCE_EXPECTED,
                                  "Did the model improve?"};

namespace {

// Tried in this order by pool_percentile, so the first key that holds a number wins and the later
// ones are fallbacks.
const char* const kPoolKeys[] = {"performance_pool_percentile", "performance_percentile_in_league_pool",
                                 "league_pool_percentile", "pool_percentile", "league_performance_percentile"};
// Must spell the codes exactly as classify_outcome returns them: review_record seeds its outcome
// counts from this list, which also lets a count of 0 appear in the evidence.
const char* const kOutcomes[] = {"IMPROVED", "NO_CLEAR_EFFECT", "WORSE", "INSUFFICIENT_SAMPLE"};
// Used as the explanation for a question that has no answer although the record comparison itself
// gave no reason.
const char* const kGeneric = "required transfer, tactical-fit, squad-baseline, financial, or expectation evidence is unavailable";

// An absent number becomes JSON null, so a reader can tell "not known" from a real 0.
Json opt(std::optional<double> v) { return v ? Json(*v) : Json(); }

// The optional is tested, not the number, so a percentile of 0 is accepted and does not fall
// through to the next key.
std::optional<double> pool_percentile(const Json& candidate) {
  for (const char* key : kPoolKeys)
    if (auto v = as_float(jget(candidate, key))) return v;
  return std::nullopt;
}

// A change needs both sides: one missing value makes the result absent rather than treating the
// gap as 0.
std::optional<double> diff(std::optional<double> now, std::optional<double> before) {
  if (!now || !before) return std::nullopt;
  return *now - *before;
}

// Like diff, but a fall counts as 0: 2000 minutes before and 300 now, as when a season total
// starts again, give 0 and not -1700. The signed figure is still kept in an outcome's evidence as
// minutes_delta.
std::optional<double> gained(std::optional<double> now, std::optional<double> before) {
  if (!now || !before) return std::nullopt;
  return std::max(0.0, *now - *before);
}

// Days as a plain count, so that two dates can be subtracted. Text shorter than the ten characters
// of YYYY-MM-DD is refused even if it parses, and a bad date throws instead of yielding a wrong
// span.
int64_t day_number(const std::string& text) {
  const auto d = parse_iso_date(text);
  if (!d || text.size() < 10) throw ValueError("game date is not a calendar date: '" + text + "'");
  return d->days();
}

// A record without a date gives empty text, which sorts before any real date.
std::string date_text(const Json& record) { return jstr_or(record, "game_date", ""); }

// Null and empty text both become the empty key, so records without a role fall into one group.
std::string id_text(const Json& v) { return v.is_null() ? std::string() : value_text(v); }

// Candidates of records by player id, a later record's entry replacing an earlier one.
Json lookup(const std::vector<const Json*>& records) {
  // Built by walking the records in the order given, so callers that want the newest entry per
  // player must pass them oldest first. Candidates without an id are skipped, since nothing could
  // match them later.
  Json out = Json::object();
  for (const Json* r : records)
    for (const Json& c : jget(*r, "candidates")) {
      const Json& id = jget(c, "player_id");
      if (!id.is_null()) out[value_text(id)] = c;
    }
  return out;
}

// A row's texts point into its snapshot's tables, which live as long as the snapshot: a whole world's
// rows are read, and a copy of each text would cost more than the reading.
struct SnapshotRow {
  // Views, not owned text: the characters live in Snapshot::tables or Snapshot::texts. Copy them
  // into a std::string before they go into a result that outlives the snapshot, as review_record
  // does for value_changes.
  std::string_view id, name, club_uid, club;
  std::optional<double> age, minutes, value;
};
// One archived game date, filled on demand by load_snapshot. The tables sit behind unique_ptr so
// that their addresses stay fixed while the vector grows, which keeps the views in rows and at
// valid.
struct Snapshot {
  std::string date;
  fs::path folder;
  // Set only by an unfiltered load. After a filtered one it stays false, so a later call with
  // another filter can still add rows.
  bool loaded = false;
  std::vector<std::unique_ptr<const CompactTable>> tables;
  // A list because its elements do not move when it grows. In a vector of strings, growth would
  // move short texts stored inside the string objects and leave the views to them dangling.
  std::list<std::string> texts;  // cells read as other than text
  std::vector<SnapshotRow> rows;
  // Player id to index in rows. An index survives growth of rows, where a pointer would not.
  std::unordered_map<std::string_view, size_t> at;
};

// The number rule over a cell, without copying its text (a whole world's rows are read).
std::optional<double> number_at(const CompactTable& t, size_t r, int c) {
  // A negative index means the table has no such column, so the value is absent for every row
  // instead of being an error.
  if (c < 0) return std::nullopt;
  const CellView v = t.at(r, static_cast<size_t>(c));
  if (v.is_null()) return std::nullopt;
  // A cell of another type is turned into text first, so both kinds of cell pass through the same
  // number rule.
  return v.type() == CellType::Text ? as_float_text(v.text()) : as_float_text(value_text(v.to_json()));
}

// A role the scout command knows: a legacy role profile or a recruitment role of the shipped tables.
bool scout_role_known(const std::string& role) {
  for (const char* file : {"scoring.json", "kestry_roles.json"}) {
    const fs::path path = paths::project_root() / "config" / file;
    // The error_code form keeps a missing or unreachable file from throwing; that file is then
    // passed over and the next one tried.
    std::error_code ec;
    if (fs::is_regular_file(path, ec) && jfind(jget(knowledge::load_config(file), "roles"), role)) return true;
  }
  return false;
}

}  // namespace

// Reduces a kind to its last dotted part in lower case: "SeasonStatKind.OVERALL" folds to
// "seasonstatkind.overall" and yields "overall", and plain "Overall" yields the same. kind_rank
// repeats this rule without a copy, so the two must change together.
std::string stat_kind(std::string_view kind) {
  // Snapshots write the kind as the game's enum text ("SeasonStatKind.OVERALL", "Overall"). Full case
  // folding leaves ASCII text as its lower case: a whole world's season rows are read.
  const bool ascii = std::all_of(kind.begin(), kind.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string folded = ascii ? to_lower(kind) : casefold(kind);
  const auto dot = folded.rfind('.');
  return dot == std::string::npos ? folded : folded.substr(dot + 1);
}

namespace {

// A cell's text as the snapshot keeps it (empty when absent or empty).
std::string_view text_at(Snapshot& s, const CompactTable& t, size_t r, int c) {
  // An absent column and a null cell both end here as empty text. Text cells are returned as a
  // view into t, so the result lives no longer than t; other cells are converted and stored in the
  // snapshot's own list.
  const CellView v = t.at_or_null(r, c);
  if (v.is_null()) return {};
  if (v.type() == CellType::Text) return v.text();
  return s.texts.emplace_back(value_text(v.to_json()));
}

// Whether a season row's kind is overall (2), league (1) or another (0), as stat_kind reads it; ASCII
// text, the game's own, is read without a copy.
int kind_rank(std::string_view kind) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
  // ASCII.
  const bool ascii = std::all_of(kind.begin(), kind.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    const std::string k = stat_kind(kind);
    return k == "overall" ? 2 : k == "league" ? 1 : 0;
  }
  // Cuts up to the last dot, so "SeasonStatKind.LEAGUE" is compared as "LEAGUE" and gives 1.
  if (const auto dot = kind.rfind('.'); dot != std::string_view::npos) kind.remove_prefix(dot + 1);
  // Folds just the cell's side, so the word passed in must already be lower case.
  auto is = [&](std::string_view word) {
    return kind.size() == word.size() && std::equal(kind.begin(), kind.end(), word.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
  };
  return is("overall") ? 2 : is("league") ? 1 : 0;
}

// Which of a snapshot's players are asked for, by id and club; none: all of them.
using RowFilter = std::function<bool(std::string_view id, std::string_view club_uid)>;

// Reads a snapshot's players and their minutes; with `only`, just the rows it keeps.
void load_snapshot(Snapshot& s, const RowFilter& only = {}) {
  // A full load holds all players, so any later request, filtered or not, has nothing to add.
  // Callers must therefore not assume that the rows left in a snapshot satisfy the filter they
  // passed.
  if (s.loaded) return;
  // Marked before reading, so a snapshot without a players file counts as loaded and simply has no
  // rows.
  s.loaded = !only;
  // The columns compared here are kept apart from the whole tables when the snapshot was archived.
  const std::optional<fs::path> slice = squad::value_slice(s.folder);
  const auto players = squad::archived_file(s.folder, "players.csv", slice);
  if (!players) return;
  // The table is moved into the snapshot before any cell is read, because the rows will hold views
  // into it.
  const CompactTable& t = *s.tables.emplace_back(std::make_unique<const CompactTable>(squad::read_archived_columns(
      *players, {"uid", "player_uid", "full_name", "name", "age", "club_uid", "club_name", "transfer_value"})));
  // Column positions are looked up once, ahead of the row loop. Older or narrower tables may lack
  // some of them, which text_at and number_at answer with an absent value.
  const int uid = t.column_index("uid"), puid = t.column_index("player_uid"), full = t.column_index("full_name"),
            name = t.column_index("name"), age = t.column_index("age"), club_uid = t.column_index("club_uid"),
            club = t.column_index("club_name"), value = t.column_index("transfer_value");
  // Room is reserved for a full read only; a filtered one keeps an unknown part of the table.
  if (!only) {
    s.rows.reserve(s.rows.size() + t.size());
    s.at.reserve(s.at.size() + t.size());
  }
  for (size_t r = 0; r < t.size(); ++r) {
    std::string_view id = text_at(s, t, r, uid);
    // The id falls back from uid to player_uid, and a row with neither is dropped since it could
    // not be matched across snapshots.
    if (id.empty()) id = text_at(s, t, r, puid);
    if (id.empty()) continue;
    const std::string_view club_of = text_at(s, t, r, club_uid);
    // Tested as soon as id and club are known, before the remaining cells of a row that is not
    // wanted are converted.
    if (only && !only(id, club_of)) continue;
    SnapshotRow row;
    row.id = id;
    row.name = text_at(s, t, r, full);
    if (row.name.empty()) row.name = text_at(s, t, r, name);
    row.age = number_at(t, r, age);
    row.club_uid = club_of;
    row.club = text_at(s, t, r, club);
    row.value = number_at(t, r, value);
    // A repeated id overwrites the row in its old place, so the last row in the file wins and the
    // index in at stays correct. This also covers a second filtered load that meets a player
    // already present.
    if (auto it = s.at.find(id); it != s.at.end()) s.rows[it->second] = row;
    else {
      s.at.emplace(id, s.rows.size());
      s.rows.push_back(row);
    }
  }
  const auto stats = squad::archived_file(s.folder, "player_season_stats.csv", slice);
  if (!stats) return;
  // This table is local and ends with the function. Only numbers may be taken from it into the
  // rows; a view into its texts would dangle.
  const CompactTable st = squad::read_archived_columns(*stats, {"player_uid", "kind", "minutes"});
  const int p = st.column_index("player_uid"), kind = st.column_index("kind"), minutes = st.column_index("minutes");
  // Each player's overall row, else his first league row; the rank says which was taken.
  std::vector<std::pair<int, std::optional<double>>> chosen(s.rows.size());
  // Runs after the players loop because chosen is parallel to s.rows: a row added in between would
  // have no slot. Statistics of players who were not kept are skipped.
  for (size_t r = 0; r < st.size(); ++r) {
    const auto row = s.at.find(text_at(s, st, r, p));
    if (row == s.at.end()) continue;
    const int rank = kind_rank(text_at(s, st, r, kind));
    auto& [taken, m] = chosen[row->second];
    // An overall row replaces whatever was taken, while a league row counts only if nothing was
    // taken yet. League 900, overall 1500, league 800 therefore gives 1500; without the overall
    // row it gives 900. Other kinds are ignored.
    if (rank == 2 || (rank == 1 && taken == 0)) {
      taken = rank;
      m = number_at(st, r, minutes);
    }
  }
  for (size_t i = 0; i < s.rows.size(); ++i)
    if (chosen[i].first) s.rows[i].minutes = chosen[i].second;
}

// The pointer goes into s.rows and is valid until a further load adds rows to that snapshot.
const SnapshotRow* find_row(const Snapshot& s, std::string_view id) {
  auto it = s.at.find(id);
  return it == s.at.end() ? nullptr : &s.rows[it->second];
}

// Takes the vector by value because sorting reorders it. An even count averages the two middle
// values: 1, 2, 3, 10 gives 2.5. An empty list gives null, not 0, so a band without players does
// not look like one without change.
Json median(std::vector<double> v) {
  if (v.empty()) return Json();
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Upper bounds are exclusive, so fractional ages fall where the label suggests: 24.9 is still
// "21_24" and 25 is "25_29".
std::string band_of(double age) {
  if (age < 21) return "under_21";
  if (age < 25) return "21_24";
  if (age < 30) return "25_29";
  return "30_plus";
}

Json question(const char* q, Json answer, Json evidence, const char* confidence) {
  return Json{{"question", q}, {"answer", std::move(answer)}, {"evidence", std::move(evidence)}, {"confidence", confidence}};
}

// A setting may be written bare (key: 5) or wrapped with other members (key: {"value": 5}). A
// missing key, or an object without "value", throws instead of falling back to a default. The
// result refers into config, which must outlive it.
const Json& setting(const Json& config, const char* key) {
  const Json* s = jfind(config, key);
  if (!s) throw KeyError(key);
  if (s->is_object()) {
    const Json* v = jfind(*s, "value");
    if (!v) throw KeyError(key);
    return *v;
  }
  return *s;
}

double setting_number(const Json& config, const char* key) {
  const auto v = as_float(setting(config, key));
  if (!v) throw ValueError(std::string("kestry_review.json ") + key + " is not a number");
  return *v;
}

}  // namespace

// Minutes and days are cut toward zero, so 450.9 acts as 450, while outcome_delta keeps its
// fraction. All four settings are required; the first one missing or not numeric ends the call
// with an exception.
ReviewSettings review_settings(const Json& config) {
  ReviewSettings s;
  s.min_minutes = static_cast<int64_t>(std::trunc(setting_number(config, "review_min_minutes")));
  s.min_days = static_cast<int64_t>(std::trunc(setting_number(config, "review_min_days")));
  s.outcome_delta = setting_number(config, "outcome_delta");
  s.barely_played_minutes = static_cast<int64_t>(std::trunc(setting_number(config, "barely_played_minutes")));
  return s;
}

// The sample is judged before the score: too few minutes, too short a span or any missing input
// gives INSUFFICIENT_SAMPLE however large the change. The limits themselves are enough, so with an
// outcome_delta of 5 a change of exactly 5 is IMPROVED, -5 is WORSE and 4.9 is NO_CLEAR_EFFECT.
std::string classify_outcome(std::optional<double> delta, std::optional<double> minutes_gained,
                             std::optional<double> span_days, const ReviewSettings& s) {
  if (!minutes_gained || *minutes_gained < static_cast<double>(s.min_minutes) || !span_days ||
      *span_days < static_cast<double>(s.min_days) || !delta)
    return "INSUFFICIENT_SAMPLE";
  if (*delta >= s.outcome_delta) return "IMPROVED";
  if (*delta <= -s.outcome_delta) return "WORSE";
  return "NO_CLEAR_EFFECT";
}

// Reads signed_players from the record, so that member must be filled before the call. A signing
// gives a draft only if a scout record knew the player and he either did worse or barely played.
Json draft_lessons(const Json& record, const Json& candidates_by_id, double barely_played_minutes) {
  Json drafts = Json::array();
  for (const Json& signed_player : jget(record, "signed_players")) {
    const std::string id = id_text(jget(signed_player, "player_id"));
    const Json* candidate = jfind(candidates_by_id, id);
    if (!candidate) continue;
    const auto minutes = as_float(jget(signed_player, "minutes_for_us"));
    // Unknown minutes do not count as barely played; such a player needs the outcome WORSE to get
    // a draft.
    const bool barely = minutes && *minutes < barely_played_minutes;
    const Json& outcome = jget(signed_player, "outcome");
    if (!(outcome == "WORSE" || barely)) continue;
    Json d = Json::object();
    d["player_id"] = jget(signed_player, "player_id");
    d["name"] = jget(signed_player, "name");
    d["recommendation"] = jget(*candidate, "recommendation");
    const Json& explanation = jget(*candidate, "recommendation_explanation");
    d["evidence_used"] = explanation.is_null() ? Json::array() : explanation;
    d["result"] = Json{{"outcome", outcome}, {"minutes_for_us", jget(signed_player, "minutes_for_us")}};
    d["suspected_failed_assumption"] =
        "DRAFT: insufficient playing time or performance outcome may challenge the original recruitment case; "
        "confirm manually.";
    // When both conditions hold, the low minutes decide: a bad score from little playing time says
    // more about the sample than about the inference.
    d["suggested_failure_class"] = barely ? "sample size" : "bad inference";
    drafts.push_back(std::move(d));
  }
  return drafts;
}

// Works in a fixed order: check the arguments, choose two records, compare their candidates, read
// the archive for value trends and signings, then answer the questions. Too few records is no
// error: the result is still complete, with review_possible false and a reason. Bad settings, a
// malformed date or an unknown role throw.
ReviewRecord review_record(const fs::path& data_dir, const fs::path& config_path, const std::optional<std::string>& role,
                           const std::optional<std::string>& since, const std::optional<fs::path>& manifest_path,
                           std::optional<std::string>* only_record) {
  ReviewRecord result;
  const Json config = load_json_file(config_path);
  const ReviewSettings settings = review_settings(config);

  // A value that names nothing is a mistake in the call: refused before anything is read or written.
  if (since && (since->size() != 10 || !parse_iso_date(*since)))
    throw ValueError("--since must be a game date written YYYY-MM-DD, not " + py_repr(*since));

  // Choosing the two records.
  std::vector<fs::path> unreadable;
  // The order of this list carries meaning: from here on the front is taken as the oldest record
  // and the back as the latest. Files that could not be read are gathered apart and reported in
  // the result.
  auto listed = _history_files(data_dir / "history", std::nullopt, &unreadable);
  if (role) {
    // Gathered before the since filter, so a role whose records are all older than that date is
    // still a known role. The set also keeps the names sorted for the message.
    std::set<std::string> known;
    for (const auto& [path, doc] : listed) known.insert(jstr_or(doc, "role", ""));
    if (!known.count(*role) && !scout_role_known(*role))
      throw ValueError("unknown role " + py_repr(*role) + "; " +
                       (known.empty() ? std::string("no role has a scout history record yet")
                                      : "the roles with scout history are: " +
                                            join(std::vector<std::string>(known.begin(), known.end()), ", ")));
    std::erase_if(listed, [&](const auto& r) { return jget(r.second, "role") != Json(*role); });
  }
  // Compares as text, which orders dates correctly because both are written YYYY-MM-DD; this is
  // why the length was checked above. Records without a date are dropped here.
  if (since) std::erase_if(listed, [&](const auto& r) { return date_text(r.second) < *since; });
  using Entry = std::pair<fs::path, Json>;
  // True if a is newer than b, by game date and then by file name, so two records of the same day
  // still have a definite order.
  auto later = [](const Entry& a, const Entry& b) {
    const std::string da = date_text(a.second), db = date_text(b.second);
    if (da != db) return da > db;
    return a.first.filename().string() > b.first.filename().string();
  };
  std::vector<const Entry*> chosen;
  // Without a role the records are grouped by role and one group is reviewed, since scores for
  // different roles cannot be compared with each other.
  if (!role && !listed.empty()) {
    std::map<std::string, std::vector<const Entry*>> groups;
    for (const Entry& e : listed) groups[id_text(jget(e.second, "role"))].push_back(&e);
    const std::vector<const Entry*>* best = nullptr;
    bool best_spans = false;
    for (const auto& [name, g] : groups) {
      // A group qualifies when its records span two game dates.
      const bool spans = date_text(g.front()->second) != date_text(g.back()->second);
      // A group that spans two dates beats one that does not, even if the latter is newer, because
      // only the former can be compared. Between equals, the one with the latest record wins.
      if (!best || (spans && !best_spans) || (spans == best_spans && later(*g.back(), *best->back()))) {
        best = &g;
        best_spans = spans;
      }
    }
    chosen = *best;
  } else {
    for (const Entry& e : listed) chosen.push_back(&e);
  }
  const Entry* current = nullptr;
  const Entry* previous = nullptr;
  Json reason;
  if (chosen.size() < 2) {
    reason = chosen.size() == 1 ? "only one dated scout record is available" : "no dated scout history records are available";
  } else {
    // The latest record against the latest one of an earlier game date, never a same-day twin.
    const std::string last_date = date_text(chosen.back()->second);
    // Walks from the newest record back to the first one with an earlier date. With dates 1 May, 9
    // May, 9 May the last entry is compared with 1 May, skipping the second 9 May.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it)
      if (date_text((*it)->second) < last_date) {
        previous = *it;
        break;
      }
    if (!previous) {
      reason = "only one dated scout record is available";
    } else {
      // Set only once a previous record is found, so the code below may use previous wherever
      // current is not null.
      current = chosen.back();
      if (jget(previous->second, "role") != jget(current->second, "role"))
        reason = "the two latest records are for different roles";
    }
  }
  // Counts the records left after the role and date filters and the choice of a group, not all
  // files in the history folder.
  const int64_t count = static_cast<int64_t>(chosen.size());
  if (only_record) {
    *only_record = std::nullopt;
    // Names the newest record when no pair could be formed, for instance as role and date; the
    // lessons block uses this text in place of the two compared dates.
    if (!current && !chosen.empty()) {
      const Json& r = jget(chosen.back()->second, "role");
      *only_record = (r.is_null() ? std::string("unavailable") : value_text(r)) + " " + date_text(chosen.back()->second);
    }
  }

  // Player outcomes.
  Json outcomes = Json::array();
  // Stays null, as does span, unless two records are compared. A missing span makes
  // classify_outcome answer INSUFFICIENT_SAMPLE for signings too.
  Json span_days;
  std::optional<double> span;
  if (reason.is_null() && current) {
    span = static_cast<double>(day_number(date_text(current->second)) - day_number(date_text(previous->second)));
    span_days = static_cast<int64_t>(*span);
    const Json before = lookup({&previous->second});
    const Json now = lookup({&current->second});
    std::vector<std::string> ids;
    for (auto it = now.begin(); it != now.end(); ++it)
      if (before.contains(it.key())) ids.push_back(it.key());
    // Only players present in both records are compared. The ids are sorted as text, so "10" comes
    // before "9"; the point is a stable output order, not a numeric one.
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) {
      const Json& p = before.at(id);
      const Json& c = now.at(id);
      const auto delta = diff(as_float(jget(c, "performance_score")), as_float(jget(p, "performance_score")));
      const auto minutes_gained = gained(as_float(jget(c, "minutes")), as_float(jget(p, "minutes")));
      const std::string outcome = classify_outcome(delta, minutes_gained, span, settings);
      const Json& club_p = jget(p, "club");
      const Json& club_c = jget(c, "club");
      Json o = Json::object();
      o["player_id"] = id;
      o["name"] = jget(c, "name");
      o["minutes_now"] = jget(c, "minutes");
      o["minutes_since_previous"] = opt(minutes_gained);
      // Shown for information; the outcome is classified from the performance score change, not
      // from this percentile.
      o["pool_percentile_delta"] = opt(diff(pool_percentile(c), pool_percentile(p)));
      o["performance_score_delta"] = opt(delta);
      o["recommendation_previous"] = jget(p, "recommendation");
      o["recommendation_now"] = jget(c, "recommendation");
      o["club_previous"] = club_p;
      o["club_now"] = club_c;
      // A move is claimed only if both clubs are known, so a missing club does not look like a
      // transfer.
      o["moved_club"] = !club_p.is_null() && !club_c.is_null() && value_text(club_p) != value_text(club_c);
      o["outcome"] = outcome;
      o["confidence"] = outcome == "INSUFFICIENT_SAMPLE" ? "LOW" : "MODELLED";
      o["evidence"] = Json{{"previous_record", date_text(previous->second)},
                           {"current_record", date_text(current->second)},
                           {"minutes_delta", opt(diff(as_float(jget(c, "minutes")), as_float(jget(p, "minutes"))))},
                           {"performance_score_delta", opt(delta)}};
      outcomes.push_back(std::move(o));
    }
  }

  // Archive.
  std::optional<fs::path> manifest = manifest_path;
  // An explicit manifest path wins. Otherwise the managed club of the current save leads to it,
  // and without that uid the archive part stays empty while the record comparison still stands.
  if (!manifest) {
    const Json context = _read_json(data_dir / "save_context.json", Json::object());
    const Json& uid = jget(context, "managed_club_uid");
    if (!uid.is_null()) manifest = squad::find_career_manifest(uid);
  }
  std::vector<Snapshot> snaps;
  Json managed_club;
  if (manifest && fs::is_regular_file(*manifest)) {
    const Json doc = _read_json(*manifest, Json::object());
    for (const Json& e : jget(doc, "snapshots")) {
      const Json& d = jget(e, "ingame_date");
      if (d.is_null()) continue;
      // The club comes from the first dated entry that names one and is then kept for all
      // snapshots.
      if (managed_club.is_null() && !jget(e, "managed_club_uid").is_null()) managed_club = jget(e, "managed_club_uid");
      Snapshot s;
      // Ten characters cut off a time part, leaving the date, which is also the name of the
      // snapshot's folder beside the manifest.
      s.date = value_text(d).substr(0, 10);
      s.folder = manifest->parent_path() / s.date;
      snaps.push_back(std::move(s));
    }
  }
  Json snapshot_span;
  std::optional<int64_t> archive_days;
  if (snaps.size() >= 2) {
    // Relies on the manifest listing snapshots from oldest to newest; the first and last entries
    // are the ends of the span.
    archive_days = day_number(snaps.back().date) - day_number(snaps.front().date);
    snapshot_span = snaps.front().date + " to " + snaps.back().date + " (" + std::to_string(*archive_days) + " days)";
  } else if (snaps.size() == 1) {
    snapshot_span = snaps.front().date + " only";
  }
  Json bands = Json::array();
  std::vector<ValueChange>& changes = result.value_changes;
  if (snaps.size() >= 2) {
    Snapshot& first = snaps.front();
    Snapshot& last = snaps.back();
    load_snapshot(first);
    load_snapshot(last);
    std::vector<const SnapshotRow*> matched;
    for (const SnapshotRow& after : last.rows) {
      const SnapshotRow* before = find_row(first, after.id);
      // The earlier value divides the change below, so a missing value or a 0 excludes the player.
      // The later value may be 0, which gives -100 percent.
      if (before && before->value && *before->value != 0 && after.value) matched.push_back(&after);
    }
    // Ordered by id text, so the output does not depend on the row order of the archived file. The
    // pointers hold because no further rows are added to this snapshot after its full load.
    std::sort(matched.begin(), matched.end(), [](const SnapshotRow* a, const SnapshotRow* b) { return a->id < b->id; });
    changes.reserve(matched.size());
    result.from_date = first.date;
    result.to_date = last.date;
    std::map<std::string, std::vector<double>> by_band;
    for (const SnapshotRow* after : matched) {
      const SnapshotRow* before = find_row(first, after->id);
      // Relative to the earlier value: 2,000,000 before and 2,500,000 now is 500,000 * 100 /
      // 2,000,000 = 25.
      const double pct = (*after->value - *before->value) * 100.0 / *before->value;
      // Banded by the age at the later snapshot. A player without an age is left out of the bands
      // but still listed among the value changes.
      if (after->age) by_band[band_of(*after->age)].push_back(pct);
      changes.push_back({std::string(after->id), std::string(after->name), after->age, *before->value, *after->value, pct});
    }
    // Walks the fixed list and not the map, so all four bands appear in age order even when empty;
    // an empty one has a null median and a reason.
    for (const char* band : {"under_21", "21_24", "25_29", "30_plus"}) {
      const std::vector<double>& v = by_band[band];
      bands.push_back(Json{{"age_band", band},
                           {"n", v.size()},
                           {"median_delta_pct", median(v)},
                           {"status", "unconfirmed"},
                           {"display_only", true},
                           {"reason", v.empty() ? Json("no matched players with transfer values at both snapshots") : Json()}});
    }
  }
  Json warning;
  // Concerns the time between the first and last snapshot, which can differ from the span between
  // the two scout records.
  if (archive_days && *archive_days < settings.min_days)
    warning = std::to_string(*archive_days) + " days is too short for conclusions";

  // Signed players.
  Json signed_players = Json::array();
  Json any_lookup = Json::object();
  if (snaps.size() >= 2) {
    std::vector<const Json*> all;
    for (const Entry* e : chosen) all.push_back(&e->second);
    // Covers all chosen records, oldest first, so it holds the newest entry of each player. It
    // backs up the two single-record lookups and later supplies the recommendations for the lesson
    // drafts.
    any_lookup = lookup(all);
    const Json prev_lookup = previous ? lookup({&previous->second}) : Json::object();
    const Json cur_lookup = current ? lookup({&current->second}) : any_lookup;
    // Gives the latest snapshot not newer than the record: with snapshots of 1 May, 1 June and 1
    // July, a record of 15 June gets 1 June. Without a record, or with none that old, it falls
    // back to the first or last snapshot. References into snaps are sound because the vector no
    // longer grows.
    auto pick = [&](const Entry* record, bool old) -> Snapshot& {
      if (record) {
        const std::string limit = date_text(record->second);
        for (auto it = snaps.rbegin(); it != snaps.rend(); ++it)
          if (it->date <= limit) return *it;
      }
      return old ? snaps.front() : snaps.back();
    };
    Snapshot& old_snap = pick(previous, true);
    Snapshot& new_snap = pick(current, false);
    const std::string managed = managed_club.is_null() ? std::string() : value_text(managed_club);
    // Of the new snapshot only the players of ours are asked for.
    load_snapshot(new_snap, [&](std::string_view, std::string_view club) { return club == managed; });
    // Of the old snapshot only the club of each player of ours in the new one is asked for.
    std::unordered_set<std::string_view> ours;
    // The club is checked again because the snapshot may already have been fully loaded for the
    // value trend, in which case the filter above did nothing. The set holds views into that
    // snapshot's tables.
    for (const SnapshotRow& now : new_snap.rows)
      if (now.club_uid == managed) ours.insert(now.id);
    load_snapshot(old_snap, [&](std::string_view id, std::string_view) { return ours.count(id) > 0; });
    // With no managed club known, empty text would match players who have no club, so signings are
    // not looked for at all.
    if (!managed.empty())
      for (const SnapshotRow& now : new_snap.rows) {
        const SnapshotRow* then = find_row(old_snap, now.id);
        // A signing is a player who is ours now and was seen elsewhere in the older snapshot. One
        // missing from the older snapshot is not counted, as nothing shows where he came from.
        if (!then || then->club_uid == managed || now.club_uid != managed) continue;
        // The compared record comes first; the wider lookup is a fallback, so that a signing found
        // in another chosen record can still carry his recommendation. If both sides end up with
        // the same entry, the changes are 0.
        const Json* earlier = jfind(prev_lookup, now.id);
        if (!earlier) earlier = jfind(any_lookup, now.id);
        const Json* later_entry = jfind(cur_lookup, now.id);
        // Stands for an entry that was not found, so the reads below yield null without a separate
        // branch. Static because e and l hold references to it.
        static const Json kNone;
        const Json& e = earlier ? *earlier : kNone;
        const Json& l = later_entry ? *later_entry : kNone;
        const auto score_now = as_float(jget(l, "performance_score"));
        const auto delta = diff(score_now, as_float(jget(e, "performance_score")));
        const auto minutes_gained = gained(as_float(jget(l, "minutes")), as_float(jget(e, "minutes")));
        const auto pct_now = pool_percentile(l);
        Json s = Json::object();
        s["player_id"] = std::string(now.id);
        s["name"] = std::string(now.name);
        // Taken from the snapshot's season statistics, unlike minutes_since_previous, which comes
        // from the scout records.
        s["minutes_for_us"] = opt(now.minutes);
        s["performance_score_in_league_pool"] = opt(score_now);
        s["performance_score_delta"] = opt(delta);
        s["pool_percentile_in_league_pool"] = opt(pct_now);
        s["pool_percentile_delta"] = opt(diff(pct_now, pool_percentile(e)));
        s["minutes_since_previous"] = opt(minutes_gained);
        s["outcome"] = classify_outcome(delta, minutes_gained, span, settings);
        s["recommendation_previous"] = jget(e, "recommendation");
        s["explanation_previous"] = jget(e, "recommendation_explanation");
        s["reason"] = score_now ? Json() : Json("performance score is not present in a later scout record");
        // A reason given by the scout record itself takes precedence over the general text, and no
        // reason is written if a percentile is present.
        const Json& own = jget(l, "pool_percentile_reason");
        s["pool_percentile_reason"] =
            !own.is_null() ? own
            : pct_now      ? Json()
                           : Json("no explicit aggregate league-pool percentile is present in the scout history");
        signed_players.push_back(std::move(s));
      }
  }

  Json record = Json::object();
  // Two comparable records are not enough: at least one player must appear in both. Signings and
  // value trends may still be filled when this is false.
  const bool possible = current && reason.is_null() && !outcomes.empty();
  record["schema_version"] = 1;
  record["review_possible"] = possible;
  record["status"] = possible ? "review available" : "no review possible yet";
  // The empty list explains the result only if no earlier reason exists, since a failed choice of
  // records leaves outcomes empty as well.
  record["reason"] = !reason.is_null()   ? reason
                     : outcomes.empty() ? Json("no player identities overlap between the two scout records")
                                        : Json();
  record["role"] = current ? jget(current->second, "role") : (role ? Json(*role) : Json());
  record["span_days"] = span_days;
  record["records_compared"] =
      current ? Json::array({date_text(previous->second), date_text(current->second)}) : Json::array();
  record["outcomes"] = outcomes;
  record["signed_players"] = signed_players;
  // Must follow signed_players, which draft_lessons reads from this same record.
  record["lessons_draft"] = draft_lessons(record, any_lookup, static_cast<double>(settings.barely_played_minutes));
  record["value_trend"] = Json{{"snapshot_span", snapshot_span},
                               {"display_only", true},
                               {"status", "unconfirmed"},
                               {"age_bands", bands},
                               {"players", Json::array()},  // value_changes, made when written
                               {"conclusion_warning", warning}};
  // Questions.
  Json questions = Json::array();
  auto not_evaluable = [&](const char* q) {
    const std::string why = reason.is_null() ? std::string(kGeneric) : value_text(reason);
    return question(q, "not evaluable: " + why, Json{{"history_records", count}}, "LOW");
  };
  // Answers are added in the order of QUESTIONS. A special branch applies only when its data
  // exists; otherwise the question falls to not_evaluable, so none is left out.
  for (const char* q : QUESTIONS) {
    const std::string text = q;
    if (text == QUESTIONS[3] && snaps.size() >= 2) {
      questions.push_back(question(q, "display-only trend available; transfer-value status is unconfirmed", bands, "LOW"));
    } else if (text == QUESTION_PERFORMANCE_EXPECTED && !outcomes.empty()) {
      Json counts = Json::object();
      // All codes start at 0, which fixes their order in the output and makes the read of
      // INSUFFICIENT_SAMPLE below valid even if no player had it. One such player among many is
      // enough to lower the confidence to LOW.
      for (const char* k : kOutcomes) counts[k] = 0;
      for (const Json& o : outcomes) counts[value_text(jget(o, "outcome"))] = counts[value_text(jget(o, "outcome"))].get<int64_t>() + 1;
      questions.push_back(question(q, "modelled outcomes by configured score delta", counts,
                                   counts["INSUFFICIENT_SAMPLE"].get<int64_t>() > 0 ? "LOW" : "MODELLED"));
    } else if (text == QUESTIONS[6] && count >= 3) {
      questions.push_back(question(q, "not evaluable: no independent validation or controlled comparison",
                                   Json{{"records", count}}, "LOW"));
    } else {
      questions.push_back(not_evaluable(q));
    }
  }
  record["questions"] = questions;
  // The whole configuration is stored with the result, so the thresholds behind the outcomes can
  // be read later even if the file has changed.
  record["threshold_config"] = config;
  Json bad = Json::array();
  for (const fs::path& p : unreadable) bad.push_back(p.string());
  record["unreadable_history_records"] = bad;
  result.record = std::move(record);
  return result;
}

// Builds one entry from the stored struct, with the dates shared by all of them taken from the
// review record. The index must be below value_changes.size(); it is not checked.
Json ReviewRecord::value_change(size_t i) const {
  const ValueChange& c = value_changes[i];
  // Its members are placed straight into an object made at its size: an initializer list would build
  // each of them as a pair first, for every player of the world.
  Json change(Json::value_t::object);
  auto& members = change.get_ref<Json::object_t&>();
  members.reserve(10);
  // Members are appended without a search for an existing key, so the names must stay distinct.
  // Their order here is the order in which they are placed.
  members.emplace_back("player_id", c.player_id);
  members.emplace_back("name", c.name);
  members.emplace_back("age", opt(c.age));
  members.emplace_back("from_date", from_date);
  members.emplace_back("to_date", to_date);
  members.emplace_back("transfer_value_before", c.before);
  members.emplace_back("transfer_value_now", c.now);
  members.emplace_back("delta_pct", c.delta_pct);
  members.emplace_back("status", "unconfirmed");
  members.emplace_back("display_only", true);
  return change;
}

// Returns a reference into record, not a copy: its address tells the JSON writer where the
// deferred entries belong. The record must not be moved or restructured while that address is in
// use.
const Json& ReviewRecord::players_place() const { return jget(jget(record, "value_trend"), "players"); }

// The form with everything in memory: the same result as review_record, with the placeholder
// players array filled in. For a whole world this holds each entry as JSON at once, which
// write_review avoids for a ReviewRecord.
Json review(const fs::path& data_dir, const fs::path& config_path, const std::optional<std::string>& role,
            const std::optional<std::string>& since, const std::optional<fs::path>& manifest_path,
            std::optional<std::string>* only_record) {
  ReviewRecord r = review_record(data_dir, config_path, role, since, manifest_path, only_record);
  Json& players = r.record["value_trend"]["players"];
  players.get_ref<Json::array_t&>().reserve(r.value_changes.size());
  for (size_t i = 0; i < r.value_changes.size(); ++i) players.push_back(r.value_change(i));
  // The move is needed because a member of a local object is not moved on return by itself;
  // without it the full document would be copied.
  return std::move(r.record);
}

namespace {

std::string number_text(const Json& v) { return readable::value(v); }

// A verdict or outcome code in words ("NO_CLEAR_EFFECT" -> "no clear effect").
std::string code_text(const Json& v) { return v.is_string() ? readable::code_words(v.get<std::string>()) : readable::value(v); }

// "under_21" -> "under 21", "21_24" -> "21-24", "30_plus" -> "30+".
std::string age_band_text(const Json& v) {
  std::string band = readable::value(v);
  // Handled before the underscores, or "30_plus" would come out as "30-plus". The length test
  // keeps a bare "_plus" from shrinking to "+".
  if (band.size() > 5 && band.compare(band.size() - 5, 5, "_plus") == 0) return band.substr(0, band.size() - 5) + "+";
  for (size_t i = 0; i < band.size(); ++i)
    if (band[i] == '_') band[i] = i + 1 < band.size() && i > 0 && std::isdigit(static_cast<unsigned char>(band[i - 1])) ? '-' : ' ';
  return band;
}

// The computer's local calendar date, not a game date; it marks when a lessons block was written.
std::string today_local() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The block's body: every line after its heading.
std::string lessons_body(const Json& record, const std::optional<std::string>& only_record) {
  // Two dates mean that a pair was compared. Otherwise the line names the single record passed in,
  // as "unavailable only" if there was none.
  const Json& dates = jget(record, "records_compared");
  const Json& role = jget(record, "role");
  std::string compared;
  if (dates.is_array() && dates.size() == 2)
    compared = (role.is_null() ? std::string("unavailable") : readable::value(role)) + " " + readable::value(dates[0]) + " to " +
               readable::value(dates[1]);
  else
    compared = only_record.value_or("unavailable") + " only";
  // Today's date must stay out of this text: write_review compares bodies to detect a block
  // already written. A change of wording here has a side effect, as blocks in existing files no
  // longer match and the same lessons are appended once more.
  std::string out = "Records compared: " + compared + "\n\n";
  for (const Json& d : jget(record, "lessons_draft")) {
    const Json& name = jget(d, "name");
    // The id stands in for a missing or empty name, so the heading is not left blank.
    out += "### " + (name.is_null() || readable::value(name).empty() ? readable::value(jget(d, "player_id")) : readable::value(name)) + "\n";
    const Json& rec = jget(d, "recommendation");
    out += "- Recommendation: " + (rec.is_null() ? std::string("unavailable") : readable::value(rec)) + "\n";
    out += "- Evidence used: " + readable::value(jget(d, "evidence_used")) + "\n";
    out += "- Result: " + readable::value(jget(d, "result")) + "\n";
    out += "- Suspected failed assumption: " + readable::value(jget(d, "suspected_failed_assumption")) + "\n";
    out += "- Suggested failure class: " + readable::value(jget(d, "suggested_failure_class")) + "\n\n";
  }
  return out;
}

}  // namespace

// Reads only the record and does not touch the players array of the value trend, so the page is
// the same whether those entries are present or deferred.
std::string render_review_md(const Json& r) {
  std::vector<std::string> L{"# Recruitment Review", "", "Status: **" + readable::value(jget(r, "status")) + "**"};
  if (!jget(r, "reason").is_null()) L.push_back("Reason: " + readable::value(jget(r, "reason")) + ".");
  L.insert(L.end(), {"", "## Playbook season-review questions", ""});
  for (const Json& q : jget(r, "questions"))
    L.push_back("- **" + readable::value(jget(q, "question")) + "** " + readable::value(jget(q, "answer")) + ". Evidence: " +
                readable::value(jget(q, "evidence")) + ". Confidence: " + readable::value(jget(q, "confidence")) + ".");
  L.insert(L.end(), {"", "## Player outcomes", ""});
  const Json& outcomes = jget(r, "outcomes");
  // A table without rows would say nothing, so an empty or missing list is replaced by a sentence.
  if (!outcomes.is_array() || outcomes.empty()) {
    L.push_back("No comparable player outcomes are available.");
  } else {
    L.push_back("| Player | Minutes now | Performance Δ | Recommendation | Outcome |");
    L.push_back("|---|---:|---:|---|---|");
    for (const Json& o : outcomes) {
      const Json& name = jget(o, "name");
      L.push_back("| " + (name.is_null() ? readable::value(jget(o, "player_id")) : readable::value(name)) + " | " +
                  number_text(jget(o, "minutes_now")) + " | " + number_text(jget(o, "performance_score_delta")) + " | " +
                  code_text(jget(o, "recommendation_previous")) + " → " + code_text(jget(o, "recommendation_now")) +
                  " | " + code_text(jget(o, "outcome")) + " |");
    }
  }
  const Json& trend = jget(r, "value_trend");
  const Json& span = jget(trend, "snapshot_span");
  L.insert(L.end(), {"", "## Transfer-value trend (display only)", "",
                     "Snapshot span: " + (span.is_null() ? std::string("unavailable") : readable::value(span)) + ".", "",
                     "| Age band | n | Median Δ transfer value | Status |", "|---|---:|---:|---|"});
  for (const Json& b : jget(trend, "age_bands")) {
    // The median is null for a band without players and is shown as "unavailable", not as 0.00%.
    const auto m = as_float(jget(b, "median_delta_pct"));
    L.push_back("| " + age_band_text(jget(b, "age_band")) + " | " + number_text(jget(b, "n")) + " | " +
                (m ? format_fixed(*m, 2) + "%" : std::string("unavailable")) + " | " + readable::value(jget(b, "status")) + " |");
  }
  if (const Json& w = jget(trend, "conclusion_warning"); !w.is_null()) {
    L.push_back("");
    L.push_back(readable::value(w) + "; no conclusion is drawn.");
  }
  return join(L, "\n") + "\n";
}

namespace {

// Replaces the JSON and Markdown files on each call, but extends lessons_draft.md, which may hold
// manual notes. The first two are written before the lessons are looked at, so trouble with that
// file does not cost the review.
ReviewWrite write_review(const Json& record, const std::vector<DeferredArray>& deferred, const fs::path& data_dir,
                         const std::optional<std::string>& only_record) {
  ReviewWrite w;
  fs::create_directories(data_dir);
  w.json_path = data_dir / "recruitment_review.json";
  w.md_path = data_dir / "recruitment_review.md";
  write_json_file(w.json_path, record, deferred);
  atomic_write(w.md_path, render_review_md(record));
  const Json& drafts = jget(record, "lessons_draft");
  // Without drafts the lessons file is neither read nor created.
  if (!drafts.is_array() || drafts.empty()) return w;
  const fs::path lessons = data_dir / "lessons_draft.md";
  std::string existing;
  if (fs::exists(lessons)) {
    try {
      existing = read_file(lessons);
    } catch (const Error& e) {
      // The problem is handed back instead of thrown. Going on with empty text would replace the
      // file's contents by the new block alone.
      w.lessons_problem = std::string("lessons_draft.md could not be read (") + e.what() + "); left unchanged";
      return w;
    }
    // Text in another encoding would end up mixed with the UTF-8 block added below, so it is
    // refused the same way.
    if (!is_valid_utf8(existing)) {
      w.lessons_problem = "lessons_draft.md is not UTF-8 text; left unchanged";
      return w;
    }
  }
  // A block whose body already stands in the file is not added again, whatever day it was written.
  const std::string body = lessons_body(record, only_record);
  const std::string heading = "## Recruitment review draft (";
  size_t pos = 0;
  while ((pos = existing.find(heading, pos)) != std::string::npos) {
    const size_t line_end = existing.find('\n', pos);
    // A heading on an unfinished last line has no body to compare, and no further block can follow
    // it.
    if (line_end == std::string::npos) break;
    const size_t next = existing.find("\n" + heading, line_end);
    const std::string block = existing.substr(line_end + 1, next == std::string::npos ? std::string::npos : next - line_end - 1);
    // A written block has an empty line after its heading, so the part after the heading line
    // begins with a line break and then the body. The second form accepts a block whose empty line
    // was removed. Comparing the start allows for notes added beneath the body.
    if (block.starts_with("\n" + body) || block.starts_with(body)) return w;
    // Continues behind this heading; without the step the search would find the same one again and
    // not end.
    pos = line_end;
  }
  // The file is written as a whole, old text first, rather than opened for appending, so the
  // earlier lessons and the new block arrive together.
  atomic_write(lessons, existing + "\n" + heading + today_local() + ")\n\n" + body);
  w.lessons_appended = true;
  return w;
}

}  // namespace

// For a record that is already complete, such as the result of review: nothing is deferred and the
// players array is written as it stands.
ReviewWrite write_review(const Json& record, const fs::path& data_dir, const std::optional<std::string>& only_record) {
  return write_review(record, {}, data_dir, only_record);
}

// Builds each player entry when the writer asks for its index, so the whole list need not exist as
// JSON. The callback refers to the review, which is sound because the writing ends before this
// call returns.
ReviewWrite write_review(const ReviewRecord& review, const fs::path& data_dir, const std::optional<std::string>& only_record) {
  return write_review(review.record,
                      {DeferredArray{&review.players_place(), review.value_changes.size(),
                                     [&review](size_t i) { return review.value_change(i); }}},
                      data_dir, only_record);
}

}  // namespace fmk::recruitment
