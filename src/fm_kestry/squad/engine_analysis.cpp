// The squad analysis of one tactic: depth chart, elevens, gaps, weak positions, succession, loan
// advice, then the risk steps, and the two caches of league-wide work.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_deferred.hpp"
#include "fm_kestry/common/json_records.hpp"
#include "fm_kestry/common/json_view.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/diagnosis/player_benchmarks.hpp"
#include "fm_kestry/diagnosis/role_fit.hpp"
#include "fm_kestry/diagnosis/tactic_usage.hpp"
#include "fm_kestry/leagues.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/squad/engine.hpp"
#include "fm_kestry/squad/engine_internal.hpp"
#include "fm_kestry/squad/engine_risks.hpp"

namespace fmk::squad {

using namespace detail;

namespace {

// Fallback wording for the status fields, used when a record carries no status of its own.
const std::string kUnavailable = "unavailable";

// Copied into the report's reduced_by_realism list in realism mode only; in any other mode that
// list stays empty. The texts switch nothing off themselves: the analysis does that through
// allow_ca and allow_potential, so a change there needs a matching change here.
const char* const kReducedByRealism[] = {
    "CA slot-score component (no evidence-backed weight is configured)", "CA-percentile weak-position test",
    "CA weak-slot penalty", "potential-based loan ranking", "injury-proneness risk flag"};

// Written into each depth slot, and with a suffix into each weak position, so a reader of the
// report can see what the percentiles are measured against.
const char* const kBenchmarkBasis = "same-competition team-slot-0 most-used player per position by league minutes";

// Under this age a player of the youth side or the reserves still develops in the club's own set-up.
constexpr double kYouthSideAge = 18;

// null, 0 (any number type, a false truth value too) or "0": the first team for loan advice.
// The coach's call names a player only where its change brings him in ("Slot 2 (DC): A -> B"); one the
// stand-in rule picks is described by that rule's reason.
bool call_names(const Json& call, std::string_view name) {
  const Json& change = jget(call, "change");
  if (name.empty() || !change.is_object()) return false;
  // One evidence entry naming him as the better player is enough; the setting text is parsed only
  // when no entry does.
  if (const Json& evidence = jget(change, "attribute_evidence"); evidence.is_array())
    for (const Json& e : evidence)
      if (jget(e, "better_player") == Json(std::string(name))) return true;
  const std::string setting = jstr_or(change, "fm_setting", "");
  // The last arrow counts, so the text compared is what follows the final change. In "Slot 2 (DC):
  // A -> B" the comparison starts at "B", and "A" is not matched.
  const size_t arrow = setting.rfind("-> ");
  // After the name the text must end or go on with a space. Without that test "Ann" would match a
  // change that brings in "Anna".
  return arrow != std::string::npos && setting.compare(arrow + 3, name.size(), name) == 0 &&
         (setting.size() == arrow + 3 + name.size() || setting[arrow + 3 + name.size()] == ' ');
}

// Any other type or text, such as 1, "1" or an empty string, counts as another side. The
// second-eleven cover, succession and loan steps all ask this one function, so a null slot is
// treated as first team in each of them.
bool first_team_slot(const Json& slot) {
  if (slot.is_null()) return true;
  if (slot.is_boolean()) return !slot.get<bool>();
  if (slot.is_number()) return slot.get<double>() == 0;
  if (slot.is_string()) return slot.get_ref<const std::string&>() == "0";
  return false;
}

// ---------------------------------------------------------------- league rows, read once per call

// The league player file read lazily, only the columns the two league-wide steps use; shared by
// them when both miss their cache in one call.
class LeagueRows {
 public:
  // Only remembers what to read; nothing is opened until get() is called, so an analysis that hits
  // both caches does not read the league rows at all.
  LeagueRows(fs::path path, std::vector<std::string> columns) : path_(std::move(path)), columns_(std::move(columns)) {}
  // Reads the file on the first call and hands out the same table afterwards. The reference lives
  // as long as this object. There is no lock, so one LeagueRows belongs to one analysis and is not
  // to be shared between threads.
  const CompactTable& get() {
    if (!table_) table_ = std::make_unique<CompactTable>(read_csv_columns(path_, columns_, CsvCells::TextAlways));
    return *table_;
  }
  // Lets the reality check see whether this reader covers the file it settled on, or whether it
  // must open its own.
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::vector<std::string> columns_;
  std::unique_ptr<CompactTable> table_;
};

// The pools keep no metric values (the analysis reads their CA only), so no metric column is read.
std::vector<std::string> league_columns(const FitConfig& fit) {
  // The fixed columns serve identity, team, minutes, positions and CA; the attribute columns
  // follow from the configured groups. A column that either league-wide step starts to read must
  // be added here, or it will be absent from the shared table.
  std::vector<std::string> cols = {"player_id",         "name",          "team_id",   "team_slot",
                                   "league_id",         "competition_id", "minutes",   "position",
                                   "natural_positions", "accomplished_positions", "ca", "ca_status"};
  for (const auto& g : fit.groups) cols.insert(cols.end(), g.begin(), g.end());
  // Several groups may name the same attribute, and unique() drops only neighbours that are equal,
  // so the sort has to come first.
  std::sort(cols.begin(), cols.end());
  cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
  return cols;
}

// A cell's number: the whole numbers of a few digits that attributes and minutes are (about two
// million cells on a large world) without the general reader's copies, anything else by it.
std::optional<double> cell_number(std::string_view text) {
  // Nine digits at most reach 999999999, which fits in 32 bits; a tenth digit could overflow the
  // sum below. Empty and longer texts go to the general reader.
  if (text.empty() || text.size() > 9) return diagnosis::_float(text);
  uint32_t n = 0;
  for (char c : text) {
    // A sign, a decimal point, a space or a letter sends the whole text to the general reader, so
    // "12.5" is not cut to 12.
    if (c < '0' || c > '9') return diagnosis::_float(text);
    // Builds the value digit by digit: "17" gives 1, then 1 * 10 + 7 = 17.
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return static_cast<double>(n);
}

// Copies the chosen rows into a table of their own.
CompactTable project(const CompactTable& src, const std::vector<size_t>& rows) {
  CompactTable out(src.columns());
  out.reserve_rows(rows.size());
  // One row buffer serves all rows. Each column is overwritten on every pass, nulls included, so
  // no value of the previous row can remain in it.
  std::vector<Cell> cells(src.ncols());
  for (size_t r : rows) {
    for (size_t c = 0; c < src.ncols(); ++c) {
      const CellView v = src.at(r, c);
      // Text is entered through `out` instead of taking over the source's cell, so the new table
      // can stand without `src`.
      cells[c] = v.type() == CellType::Text ? out.text(v.text()) : (v.is_null() ? Cell::null() : out.from_json(v.to_json()));
    }
    out.append_row(cells);
  }
  return out;
}

// ---------------------------------------------------------------- benchmark pools

struct FileKey {
  std::string path;
  // Empty when the file has no identity, which the callers below treat as a missing file. A file
  // that appears, goes away or changes its identity therefore gives a different key.
  std::optional<FileIdentity> identity;
  bool operator==(const FileKey&) const = default;
};
// The path is made absolute, so the same relative name used from two working directories does not
// give one key. If that fails, the path as given is used instead of raising an error.
FileKey file_key(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return {(ec ? p : abs).string(), file_identity(p)};
}

// Holds whatever the pools are built from: the three files, the league and the minimum number of
// matches. A new input to benchmark_pools must be added here, or a stale pool would be returned
// after it changes.
struct BenchmarkKey {
  FileKey players, seasons, hierarchy;
  std::string league;
  double minimum_matches = 10;
  bool operator==(const BenchmarkKey&) const = default;
};

// One entry, replaced whenever the key differs; the lock makes it safe for concurrent readers (the
// value is built outside it and shared read-only).
template <class Key, class Value>
class OneEntryCache {
 public:
  // Null means no entry or an entry for another key. The caller shares ownership of the value, so
  // it stays valid even when another thread replaces the entry right after.
  std::shared_ptr<const Value> find(const Key& k) {
    std::lock_guard lock(mu_);
    return key_ && *key_ == k ? value_ : nullptr;
  }
  // Two threads that miss together each build the value and each store it: the later one stays,
  // and both count as a fill.
  void store(const Key& k, std::shared_ptr<const Value> v) {
    std::lock_guard lock(mu_);
    key_ = k;
    value_ = std::move(v);
    ++fills_;
  }
  // Resets the count as well as the entry. Values already handed out live on with their holders.
  void clear() {
    std::lock_guard lock(mu_);
    key_.reset();
    value_.reset();
    fills_ = 0;
  }
  int fills() {
    std::lock_guard lock(mu_);
    return fills_;
  }

 private:
  std::mutex mu_;
  std::optional<Key> key_;
  std::shared_ptr<const Value> value_;
  int fills_ = 0;
};

// A function-local static is created at the first call, so it does not depend on the order in
// which the program's globals are set up.
OneEntryCache<BenchmarkKey, Json>& benchmark_cache() {
  static OneEntryCache<BenchmarkKey, Json> c;
  return c;
}

// The rows of the teams that have a row in `league`: each team's every row, as the benchmark builder
// takes a team's competition from its last one.
std::vector<size_t> rows_of_league_teams(const CompactTable& t, const std::unordered_set<std::string>& teams) {
  // Rows come out in file order, which has to stay so: the last row of a team in the result is
  // then also its last row in the file.
  std::vector<size_t> out;
  for (size_t r = 0; r < t.size(); ++r)
    if (teams.count(diagnosis::RowRef(t, r).text("team_id"))) out.push_back(r);
  return out;
}

// The first-team starter pools of the managed league (the analysis compares with no other league), or
// an empty record.
std::shared_ptr<const Json> benchmark_pools(const fs::path& data_dir, const Json& position_fit,
                                            const std::optional<std::string>& league, LeagueRows& rows) {
  const fs::path players = data_dir / "diagnosis_players.csv";
  const fs::path seasons = data_dir / "team_season_stats.csv";
  const fs::path hierarchy_path = leagues::default_hierarchy_path();
  // Stands when the configuration has no usable number for the minimum.
  double minimum = 10;
  if (auto m = _number(jget(jget(position_fit, "comparison_pool"), "minimum_matches"))) minimum = *m;
  BenchmarkKey key{file_key(players), file_key(seasons), file_key(hierarchy_path), league.value_or(""), minimum};
  // On a hit only the identities of the three files were checked; none of them is read.
  if (auto hit = benchmark_cache().find(key)) return hit;
  static const auto empty = std::make_shared<const Json>(Json::object());
  // Without the player file or the hierarchy there is nothing to build. The shared empty record is
  // returned but not stored, so the next call checks the files again.
  if (!key.players.identity || !key.hierarchy.identity) return empty;
  std::shared_ptr<const Json> hierarchy;
  try {
    // The file had an identity a moment ago but may be gone by now, and this is treated like a
    // missing one. Other errors of the hierarchy pass on to the caller.
    hierarchy = leagues::load_hierarchy(hierarchy_path);
  } catch (const FileNotFoundError&) {
    return empty;
  }
  const CompactTable& all = rows.get();
  // Only the columns the pools read: the season file is one of the widest of the run.
  CompactTable season_table;
  // The season file is optional. Without it season_table is empty, so no team is collected below,
  // no player row is kept, and the builder gets a null for the season rows.
  if (key.seasons.identity) {
    season_table =
        read_csv_columns(seasons, {"competition_id", "matches_played", "team_id", "team_slot"}, CsvCells::TextAlways);
    diagnosis::report_damaged_numbers(seasons, season_table, diagnosis::DiagnosisTable::SeasonRows);
  }
  std::unordered_set<std::string> teams;
  // A team belongs here as soon as one of its season rows is in the managed league. With no league
  // known the set stays empty, and both row filters then keep nothing.
  if (league)
    for (size_t r = 0; r < season_table.size(); ++r) {
      const diagnosis::RowRef row(season_table, r);
      if (row.text("competition_id") == *league) teams.insert(row.text("team_id"));
    }
  std::vector<size_t> player_rows;
  const Json& leagues_list = jget(*hierarchy, "leagues");
  // A hierarchy that lists leagues and matches this table narrows the player rows by its ALL_MEN
  // filter and then by team. In any other case the team filter works alone on the whole table.
  if (leagues_list.is_array() && !leagues_list.empty() && leagues::matches_hierarchy(all, *hierarchy)) {
    for (size_t r : leagues::filter_rows(all, *hierarchy, "ALL_MEN").rows)
      if (teams.count(diagnosis::RowRef(all, r).text("team_id"))) player_rows.push_back(r);
  } else {
    player_rows = rows_of_league_teams(all, teams);
  }
  // The builder gets only the rows of the managed league's teams, in a table of their own, so its
  // work does not grow with the rest of the world.
  const CompactTable kept = project(all, player_rows);
  diagnosis::RowsArg season_rows = nullptr;
  // Declared outside the if because season_rows refers to it until the builder below has returned.
  CompactTable league_seasons;
  if (key.seasons.identity) {
    league_seasons = project(season_table, rows_of_league_teams(season_table, teams));
    season_rows = diagnosis::RowsArg(league_seasons);
  }
  // The minimum is cut to a whole number for the builder, so 10.7 asks for 10 matches. The cache
  // key keeps the uncut value.
  Json all_pools = diagnosis::build_position_starter_benchmarks(kept, season_rows, nullptr,
                                                                static_cast<double>(static_cast<int64_t>(minimum)));
  // Pools are built per league, but only the managed league's entry is moved out and kept. If the
  // builder has none for it, an empty record is stored, so a later call with the same key does not
  // repeat the work.
  auto pools = std::make_shared<Json>(Json::object());
  if (league)
    if (auto p = all_pools.find(*league); p != all_pools.end()) (*pools)[*league] = std::move(*p);
  benchmark_cache().store(key, pools);
  return pools;
}

// ---------------------------------------------------------------- league reality check

struct RealityItem {
  // Empty for a slot without a known position; item_json then writes null.
  std::string position;
  Json leader_name, leader_id;
  // True when the leader's id is among the ids of the top candidates. A leader without an id does
  // not count as a hit.
  bool hit = false;
  Json top_names = Json::array();
};

// The shared result of the league-wide pass. hits and pairs count over every team's positions,
// while the managed_ members hold the managed team only. When available is false, reason says why
// and the counts stay at 0.
struct RealityBase {
  bool available = false;
  std::string reason;
  int hits = 0, pairs = 0;
  std::vector<RealityItem> managed_items;  // the managed team's (position, leader) pairs
  // For slot checks: the managed team's leaders and candidates.
  std::unordered_map<std::string, std::pair<Json, Json>> managed_leaders;  // position -> (name, id)
  // One row of the league file in a form that can be scored without going back to the table.
  struct Candidate {
    std::string id;
    std::string name;
    std::vector<std::string> natural, accomplished;
    // An empty entry means the cell was empty or not a number; it is then left out of the mean,
    // not counted as 0.
    std::vector<std::optional<double>> attrs;  // by the union attribute index
    bool goalkeeper = false;
  };
  // Filled when the managed team has rows with player ids, even if none of its players leads a
  // position, because leaders taken from the match records are compared with these players.
  std::vector<Candidate> managed_candidates;
  // Gives each attribute name its place in every candidate's attrs. Both are built from the same
  // name list and have to stay in step.
  std::unordered_map<std::string, size_t> attr_index;
};

// Everything the league pass depends on. The slots and the share threshold are left out on
// purpose: they are applied after the lookup, so tactics with other slots can use the same entry.
struct RealityKey {
  FileKey file;
  std::string team;
  int64_t options = 0;
  // The parts of the position-fit configuration listed in league_reality_check, as text. A change
  // elsewhere in that file does not force a new pass.
  std::string config;
  double minimum_minutes = 0;  // a leader needs these minutes: one substitute appearance leads nothing
  bool operator==(const RealityKey&) const = default;
};

OneEntryCache<RealityKey, RealityBase>& reality_cache() {
  static OneEntryCache<RealityKey, RealityBase> c;
  return c;
}

// `attrs`: the position's attributes as indices into the candidates' values, in the configured order.
std::optional<double> candidate_score(const RealityBase::Candidate& c, const std::string& position, const FitConfig& fit,
                                      const std::vector<size_t>& attrs) {
  // Index into the configured points: 2 for a natural position, 1 for an accomplished one, 0 for
  // neither. Natural is tested first, so a player listed under both gets the higher index.
  int tier_index = 0;
  if (std::find(c.natural.begin(), c.natural.end(), position) != c.natural.end()) tier_index = 2;
  else if (std::find(c.accomplished.begin(), c.accomplished.end(), position) != c.accomplished.end()) tier_index = 1;
  // Points and multiplier have no default here. If either is not configured the candidate has no
  // score, and top_candidates places him after every scored one.
  if (!fit.points[tier_index] || !fit.fit_multiplier) return std::nullopt;
  double sum = 0;
  int k = 0;
  for (size_t a : attrs)
    if (c.attrs[a]) {
      sum += *c.attrs[a];
      ++k;
    }
  // Tier points plus the mean of the known attributes times the multiplier. With 10 points, a
  // multiplier of 2 and the values 12, 14 and one missing, that is 10 + 13 * 2 = 36. With no known
  // attribute the tier points stand alone.
  return *fit.points[tier_index] + (k ? sum / k : 0.0) * *fit.fit_multiplier;
}

// The top `count` eligible candidates at a position, best first.
std::vector<const RealityBase::Candidate*> top_candidates(const std::vector<RealityBase::Candidate>& cands,
                                                          const std::string& position, const FitConfig& fit,
                                                          const std::unordered_map<std::string, size_t>& attr_index,
                                                          int64_t count) {
  // The position's attributes are looked up once, not once per candidate.
  std::vector<size_t> attrs;
  // A position without configured attributes leaves the list empty, and its candidates are then
  // told apart by tier points and id only.
  if (const auto* names = fit.attributes(position))
    for (const auto& key : *names)
      if (auto it = attr_index.find(key); it != attr_index.end()) attrs.push_back(it->second);
  std::vector<std::pair<double, const RealityBase::Candidate*>> ranked;
  for (const auto& c : cands) {
    // A player with GK among his natural or accomplished positions is ranked in goal only, and
    // nobody else is ranked there.
    const bool ok = position == "GK" ? c.goalkeeper : !c.goalkeeper;
    if (!ok) continue;
    // Missing scores become a very low number so that the comparison below always has two numbers.
    // Such a player can still enter the top when there are too few scored ones.
    ranked.emplace_back(candidate_score(c, position, fit, attrs).value_or(-1e300), &c);
  }
  // A negative count becomes 0, and a count above the number of candidates is cut down, so the
  // partial sort stays within the list.
  const size_t n = std::min(ranked.size(), static_cast<size_t>(std::max<int64_t>(count, 0)));
  // Only the first n places need to be in order. Equal scores are settled by id as text, so the
  // order of the rows in the file does not change the result.
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(n), ranked.end(),
                    [](const auto& a, const auto& b) {
                      if (a.first != b.first) return a.first > b.first;
                      return a.second->id < b.second->id;
                    });
  // The pointers lead into `cands`; the result must not be used after that vector is gone or has
  // changed.
  std::vector<const RealityBase::Candidate*> out;
  for (size_t i = 0; i < n; ++i) out.push_back(ranked[i].second);
  return out;
}

// One pass over the league file finds the minutes leader of every team and position; then each
// leader is looked up among the best-scored candidates of his own team. Nothing but the key, the
// fit configuration and the rows may influence the result, as it is shared through the cache.
std::shared_ptr<const RealityBase> reality_base(const RealityKey& key, const FitConfig& fit, LeagueRows& rows) {
  if (auto hit = reality_cache().find(key)) return hit;
  auto base = std::make_shared<RealityBase>();
  const CompactTable& t = rows.get();
  // A column the file lacks has a negative index, which the cell reader below turns into an empty
  // text, so an incomplete file needs no special case in the loop.
  const int c_team = t.column_index("team_id"), c_player = t.column_index("player_id"),
            c_minutes = t.column_index("minutes"), c_slot = t.column_index("team_slot"),
            c_pos = t.column_index("position"), c_nat = t.column_index("natural_positions"),
            c_acc = t.column_index("accomplished_positions"), c_name = t.column_index("name");
  // The returned view points into the table, which `rows` keeps. Cells that are not text read as
  // empty.
  auto cell = [&](size_t r, int c) -> std::string_view {
    if (c < 0) return {};
    const CellView v = t.at(r, static_cast<size_t>(c));
    return v.type() == CellType::Text ? v.text() : std::string_view{};
  };
  // Attributes of every configured group, by column.
  std::vector<std::string> attr_names;
  // An attribute named by several groups gets its index at the first one; emplace reports false
  // for the later ones, so the name list holds no duplicates and its positions match attr_index.
  for (const auto& g : fit.groups)
    for (const auto& a : g)
      if (base->attr_index.emplace(a, attr_names.size()).second) attr_names.push_back(a);
  std::vector<int> attr_cols;
  for (const auto& a : attr_names) attr_cols.push_back(t.column_index(a));

  // Team rows, and per (team, position) the row with the most minutes (the earlier on a tie).
  std::map<std::string, std::vector<size_t>> team_rows;
  struct Leader {
    size_t row;
    double minutes;
  };
  std::map<std::string, std::vector<std::pair<std::string, Leader>>> leaders;  // team -> (position, leader) in first-seen order
  bool any_leader = false, any_leader_id = false;
  for (size_t r = 0; r < t.size(); ++r) {
    const std::string_view team = cell(r, c_team);
    // A row without a team can be neither a candidate nor a leader.
    if (team.empty()) continue;
    // Only rows with a player id become candidates, from every side of the team and whatever their
    // minutes.
    if (!cell(r, c_player).empty()) team_rows[std::string(team)].push_back(r);
    const std::string_view minutes_text = cell(r, c_minutes);
    const auto minutes = minutes_text.empty() ? std::nullopt : cell_number(minutes_text);
    // The test against 0 also throws out a value that is not a number. It matters when the
    // configured minimum is 0: a player with no minutes still leads nothing.
    if (!minutes || !(*minutes > 0) || *minutes < key.minimum_minutes) continue;
    // Where the file has the column, only first-team rows can lead a position. Candidates are not
    // limited in this way, so a reserve may push a leader out of the top.
    if (c_slot >= 0 && cell(r, c_slot) != "0") continue;
    auto& list = leaders[std::string(team)];
    // A row counts with its full minutes at each position it lists: 900 minutes under two
    // positions compete as 900 at both.
    for (const auto& code : adapters::normalize_position_codes(cell(r, c_pos))) {
      auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == code; });
      if (it == list.end()) list.emplace_back(code, Leader{r, *minutes});
      else if (*minutes > it->second.minutes) it->second = Leader{r, *minutes};
      any_leader = true;
      any_leader_id = any_leader_id || !cell(r, c_player).empty();
    }
  }
  // Two different gaps are told apart here: no row with enough minutes at a position, or leaders
  // of whom none has an id to compare. Either way no pair is counted and no share can be given.
  if (!any_leader) {
    base->reason = "league minutes by position are missing";
  } else if (!any_leader_id) {
    base->reason = "player identifiers are missing from league minutes rows";
  } else {
    base->available = true;
    // Turns rows into candidates with the positions and attributes parsed once, since each of them
    // is ranked again for every position the team has a leader at.
    auto candidates_of = [&](const std::vector<size_t>& rs) {
      std::vector<RealityBase::Candidate> out;
      out.reserve(rs.size());
      for (size_t r : rs) {
        RealityBase::Candidate c;
        c.id = std::string(cell(r, c_player));
        c.name = std::string(cell(r, c_name));
        const std::string_view nat = cell(r, c_nat);
        // Where the natural positions are empty, the listed positions stand in for them and earn
        // the natural tier.
        c.natural = adapters::normalize_position_codes(nat.empty() ? cell(r, c_pos) : nat);
        c.accomplished = adapters::normalize_position_codes(cell(r, c_acc));
        c.goalkeeper = std::find(c.natural.begin(), c.natural.end(), "GK") != c.natural.end() ||
                       std::find(c.accomplished.begin(), c.accomplished.end(), "GK") != c.accomplished.end();
        c.attrs.resize(attr_names.size());
        for (size_t a = 0; a < attr_names.size(); ++a) {
          const std::string_view v = cell(r, attr_cols[a]);
          if (!v.empty()) c.attrs[a] = cell_number(v);
        }
        out.push_back(std::move(c));
      }
      return out;
    };
    // Team ids in text order (std::map), each team's pairs in first-seen order.
    for (const auto& [team, list] : leaders) {
      auto tr = team_rows.find(team);
      const std::vector<RealityBase::Candidate> cands =
          candidates_of(tr == team_rows.end() ? std::vector<size_t>{} : tr->second);
      const bool managed = team == key.team;
      for (const auto& [position, leader] : list) {
        const auto top = top_candidates(cands, position, fit, base->attr_index, key.options);
        const std::string leader_id(cell(leader.row, c_player));
        bool hit = false;
        // A leader without an id is a miss but still counts as a pair below, so he lowers the
        // share.
        for (const auto* c : top) hit = hit || (!leader_id.empty() && c->id == leader_id);
        ++base->pairs;
        base->hits += hit;
        // For other teams the two counters are all that is kept; their names and candidates are
        // dropped to keep the cached value small.
        if (!managed) continue;
        RealityItem item;
        item.position = position;
        item.leader_name = c_name >= 0 ? Json(std::string(cell(leader.row, c_name))) : Json(nullptr);
        item.leader_id = leader_id.empty() ? Json(nullptr) : Json(leader_id);
        item.hit = hit;
        for (const auto* c : top) item.top_names.push_back(c->name);
        // The same leaders as in managed_items, but by position, for checks that start from a
        // tactic's slots.
        base->managed_leaders[position] = {item.leader_name, item.leader_id};
        base->managed_items.push_back(std::move(item));
      }
      if (managed) base->managed_candidates = cands;
    }
    // With no leader the managed team did not come up in the loop above. Its candidates are still
    // needed, because its leaders may come from the match records.
    if (!leaders.count(key.team)) {
      auto tr = team_rows.find(key.team);
      if (tr != team_rows.end()) base->managed_candidates = candidates_of(tr->second);
    }
  }
  // An unavailable result is stored too, so the same file is not searched again in vain.
  reality_cache().store(key, base);
  return base;
}

// slot_number is written only when the caller passes one; checks made per position have none. The
// engine_top_two keys hold the result for however many candidates the caller asked for.
Json item_json(const RealityItem& item, const Json* slot_number) {
  Json j = Json::object();
  if (slot_number) j["slot_number"] = *slot_number;
  j["position"] = item.position.empty() ? Json(nullptr) : Json(item.position);
  j["league_minutes_leader"] = item.leader_name;
  j["player_id"] = item.leader_id;
  j["engine_top_two"] = item.hit;
  j["engine_top_two_names"] = item.top_names;
  return j;
}

using Leaders = std::unordered_map<std::string, std::pair<Json, Json>>;  // position -> (name, id)

// Per position, the player with the most league minutes there who played at least `minimum` (the lower
// id on a tie), named as the squad names him. Nothing without match records.
std::optional<Leaders> played_leaders(const availability::PositionMinutes& played, double minimum,
                                      const std::vector<RealityBase::Candidate>& squad) {
  // No value means there are no match records, and the caller falls back on the league file. An
  // empty map means there are records but nobody reached the minimum, and the caller then shows no
  // leaders.
  if (played.empty()) return std::nullopt;
  Leaders out;
  for (const auto& [position, players] : played) {
    const std::pair<const std::string, availability::PlayerMinutes>* best = nullptr;
    for (const auto& p : players)  // ids in text order: the first of equals stays
      if (p.second.minutes >= minimum && (!best || p.second.minutes > best->second.minutes)) best = &p;
    if (!best) continue;
    std::string name = best->second.name;
    // The squad's spelling replaces the one in the match records when the id is known there with a
    // name, so a leader and the top names beside him are written alike.
    for (const auto& c : squad)
      if (c.id == best->first && !c.name.empty()) name = c.name;
    out[position] = {name.empty() ? Json(nullptr) : Json(name), Json(best->first)};
  }
  return out;
}

// The minutes a player's figures need before they lead anything: the diagnosis's player minimum, the
// one the league pool's per-90 comparisons already use.
double player_minimum_minutes() {
  // A missing file, or a minimum that is not a number, gives 0. The rule that a leader needs more
  // than 0 minutes in the league file still holds then.
  const fs::path file = ROOT() / "config" / "fm27_diagnosis_metrics.json";
  if (!file_identity(file)) return 0;
  const Json minimum = jget(jget(load_json_file(file), "comparison_pool"), "player_minimum_minutes");
  return minimum.is_number() ? minimum.get<double>() : 0;
}

// The league share comes from the cached league-wide pass; the managed club's own overlap is
// worked out anew at each call, from the slots given and its match records. An unavailable check
// still returns a record with a reason, a threshold and a note.
Json league_reality_check(const fs::path& data_dir, const FitConfig& fit, const Json& position_fit,
                          const std::string& managed_team, const Json& slots, int64_t option_count,
                          const std::optional<double>& threshold, LeagueRows* diag_rows) {
  auto unavailable = [&](const std::string& reason) {
    Json r = Json::object();
    r["status"] = "unavailable";
    r["reason"] = reason;
    r["league_share"] = nullptr;
    return r;
  };
  fs::path file = data_dir / "diagnosis_players.csv";
  if (!file_identity(file)) file = data_dir / "imported.csv";
  Json record;
  if (!file_identity(file)) {
    record = unavailable("diagnosis_players.csv and imported.csv are missing");
  } else {
    Json cfg = Json::object();
    // Only these parts go into the key. If the scoring above starts to use another part of the
    // configuration, it must be added here, or old results would survive a change of it.
    for (const char* k : {"groups", "position_groups", "assignment", "slot_score"}) cfg[k] = jget(position_fit, k);
    RealityKey key{file_key(file), managed_team, option_count,
                   dump_json(cfg, JsonStyle{-1, ", ", ": ", false, true, false}), player_minimum_minutes()};
    std::unique_ptr<LeagueRows> own;
    LeagueRows* rows = diag_rows;
    // The reader opened for the benchmark pools is reused when it is for the same file. When the
    // check fell back to imported.csv the paths differ, and it opens a reader of its own.
    if (!rows || rows->path() != file) {
      own = std::make_unique<LeagueRows>(file, league_columns(fit));
      rows = own.get();
    }
    const auto base = reality_base(key, fit, *rows);
    if (!base->available) {
      record = unavailable(base->reason);
    } else {
      // The club's own leaders come from its match records where it has them: the minutes played at the
      // position, where a player's whole season under his listed positions names a man who never played there.
      const auto played = played_leaders(availability::league_minutes(data_dir), key.minimum_minutes,
                                         base->managed_candidates);
      // Match records win as a whole, not position by position: a position they have no leader for
      // shows none, even if the league file names one.
      const auto& leaders = played ? *played : base->managed_leaders;
      // Ranks the managed team's candidates for the position and looks for its leader among them.
      // A position without a leader keeps null name and id and is no hit, but its top names are
      // still listed.
      auto check = [&](const std::string& position) {
        RealityItem item;
        item.position = position;
        if (auto it = leaders.find(position); it != leaders.end()) {
          item.leader_name = it->second.first;
          item.leader_id = it->second.second;
        }
        const auto top = top_candidates(base->managed_candidates, position, fit, base->attr_index, option_count);
        const std::string leader_id = item.leader_id.is_string() ? item.leader_id.get<std::string>() : "";
        for (const auto* c : top) {
          item.top_names.push_back(c->name);
          item.hit = item.hit || (!leader_id.empty() && c->id == leader_id);
        }
        return item;
      };
      std::vector<Json> checks;
      int hits = 0;
      // With slots there is one check per slot, so two slots at one position are both counted.
      // Without slots there is one check per position that has a leader.
      if (slots.is_array() && !slots.empty()) {
        for (const Json& slot : slots) {
          const Json& pos = jget(slot, "position");
          // A slot without a position gets an empty item: no leader, no names, no hit. It still
          // counts in the total of the overlap.
          const RealityItem item = pos.is_string() ? check(pos.get<std::string>()) : RealityItem{};
          hits += item.hit;
          checks.push_back(item_json(item, &jget(slot, "slot_number")));
        }
      } else if (played) {
        for (const auto& [position, leader] : *played) {
          const RealityItem item = check(position);
          hits += item.hit;
          checks.push_back(item_json(item, nullptr));
        }
      } else {
        for (const auto& item : base->managed_items) {
          hits += item.hit;
          checks.push_back(item_json(item, nullptr));
        }
      }
      record = Json::object();
      // The share covers every team's pairs, not the managed club's alone: 33 hits in 48 pairs
      // give 68.75. With no pairs there is no share, which avoids a division by zero.
      const std::optional<double> share =
          base->pairs ? std::optional<double>(round_half_even(100.0 * base->hits / base->pairs, 2)) : std::nullopt;
      record["status"] = share ? "proxy" : "unavailable";
      record["league_share"] = num_or_null(share);
      record["matched_slots"] = base->hits;
      record["total_slots"] = base->pairs;
      record["threshold"] = nullptr;
      record["note"] = nullptr;
      // Counted over the managed club's checks only, as hits over checks: 8 hits in 11 slots give
      // "8/11".
      record["managed_overlap"] =
          checks.empty() ? Json("unavailable") : Json(std::to_string(hits) + "/" + std::to_string(checks.size()));
      // Two slots at one position disagree once; a position nobody leads has nothing to disagree with.
      Json disagreements = Json::array();
      std::unordered_set<std::string> told;
      // The insert stands last in the condition, so a position is marked as told only when a check
      // really disagrees and has a leader. An earlier hit at the same position does not hide a
      // later disagreement.
      for (const Json& c : checks)
        if (!c["engine_top_two"].get<bool>() && !c["player_id"].is_null() && told.insert(c["position"].is_string() ? c["position"].get<std::string>() : "").second)
          disagreements.push_back(c);
      record["managed_disagreements"] = std::move(disagreements);
      record["basis"] = "league top-minutes player by team and position compared with top " +
                        std::to_string(option_count) + " available save players under proxy position scoring";
    }
  }
  const Json share = jget(record, "league_share");  // a copy: the keys added below may move it
  record["threshold"] = num_or_null(threshold);
  // The note follows from the share alone: no share, a share below the threshold, or neither. A
  // share equal to the threshold, or a missing threshold, falls in the last group.
  if (share.is_null()) record["note"] = "insufficient data";
  else if (threshold && share.get<double>() < *threshold) record["note"] = "weight review needed";
  else record["note"] = "no weight review trigger";
  return record;
}

// ---------------------------------------------------------------- run-directory inputs

// The squad, tactics and save context of a run directory, parsed once per file identity: the tactic
// builder and the squad scan analyse the same files many times in one stage.
std::shared_ptr<const Json> input_json(const fs::path& path) {
  struct Entry {
    std::string path;
    FileIdentity identity;
    std::shared_ptr<const Json> doc;
  };
  static std::mutex mu;
  static std::vector<Entry> entries;  // most recent last
  // Taken before the file is read. If the file changes in between, the entry carries the older
  // identity, the next call does not match it, and the file is read again.
  const auto id = file_identity(path);
  const std::string key = path.string();
  if (id) {
    std::lock_guard lock(mu);
    for (const Entry& e : entries)
      if (e.path == key && e.identity == *id) return e.doc;
  }
  auto doc = std::make_shared<const Json>(load_json_file_view(path));  // a missing file raises here
  // Without an identity a later change could not be noticed, so the document is returned but not
  // kept.
  if (!id) return doc;
  std::lock_guard lock(mu);
  // Older versions of the same path go first, including one that another thread stored while this
  // one was reading, so each path has one entry at most.
  entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == key; }),
                entries.end());
  // Keeps the list at eight entries. The one stored longest ago goes, as a hit does not move an
  // entry back to the end. Documents still in use elsewhere stay alive through their shared
  // pointers.
  if (entries.size() >= 8) entries.erase(entries.begin());
  entries.push_back({key, *id, doc});
  return doc;
}

// ---------------------------------------------------------------- configuration reads

bool flag_value(const Json& v, bool fallback) {
  // Takes a bare truth value or a record with one under "value". Anything else, 1 or "true"
  // included, gives the fallback.
  const Json& inner = v.is_object() ? jget(v, "value") : v;
  return inner.is_boolean() ? inner.get<bool>() : fallback;
}

std::optional<double> value_record(const Json& section, const char* key) { return configured(section, key); }

}  // namespace

// ---------------------------------------------------------------- option records

Json detail::OptionRecords::option(const SlotWork& w, size_t k) const {
  // Builds the full record of one option from its working form; k must be below the number of
  // options. It is made again each time it is needed, so it shows whatever has been set in the
  // working slot by then.
  const SlotWork::Opt& x = w.options[k];
  const PlayerInfo& p = *x.player;
  const Json& rec = *p.rec;
  Json o = Json::object();
  o.get_ref<Json::object_t&>().reserve(38);
  o["player_id"] = jget(rec, "player_id");
  o["name"] = jget(rec, "name");
  o["team_slot"] = jget(rec, "team_slot");
  o["loaned_out"] = p.loaned_out;
  o["eligible_for_assignment"] = x.eligible;
  o["ca"] = num_or_null(p.ca);
  o["potential"] = num_or_null(p.potential);
  o["age"] = num_or_null(p.age);
  o["age_status"] = status_or(rec, "age", kUnavailable);
  o["ca_status"] = status_or(rec, "ca", kUnavailable);
  // When potential is hidden, the status says so and the one in the player's record is not shown.
  o["potential_status"] = allow_potential ? status_or(rec, "potential", kUnavailable) : "reduced_by_realism";
  o["minutes"] = num_or_null(p.minutes);
  o["rating"] = num_or_null(_number(jget(rec, "rating")));
  o["loan_end"] = loan_end_of(rec);
  o["loan_end_status"] = status_or(rec, "loan_end", kUnavailable);
  if (p.loaned_in) {  // lent to us: he plays for us until the loan ends, and is no successor beyond it
    o["loaned_in"] = true;
    o["loan_from"] = jget(rec, "loan_parent_club");
  }
  o["league_starter_percentile"] = num_or_null(x.percentile);
  o["score"] = num_or_null(x.slot.score);
  o["limiting_attributes"] = limiting_of(p, *w.position, *fit, limiting_count);
  role_scores_into(o, p, w.roles, x.slot.score);
  details_into(o, x.slot);
  // Where he has started league matches is his position, whatever the natural-position list says.
  o["out_of_position"] = x.slot.fit.tier == 0 &&
                         !(starts && w.position && availability::starts_at(*starts, p.id, *w.position) > 0);
  // Null until the risk steps are prepared, so the records made for the role leaders carry no
  // return date. Those made later for the elevens and the report do.
  if (away)
    if (const availability::Injury* hurt = away->injured(p.id)) o["injured_until"] = hurt->until;
  // Left out while no label is set; the hierarchy list below writes null instead, so that its
  // entries all have the same keys.
  if (x.hierarchy) o["hierarchy"] = x.hierarchy;
  return o;
}

Json detail::OptionRecords::hierarchy(const SlotWork& w, size_t k) const {
  const SlotWork::Opt& x = w.options[k];
  Json e = Json::object();
  e["player_id"] = jget(*x.player->rec, "player_id");
  e["name"] = jget(*x.player->rec, "name");
  e["hierarchy"] = x.hierarchy ? Json(x.hierarchy) : Json(nullptr);
  return e;
}

Chart detail::chart_of(const std::vector<SlotWork>& work, const Json& depth) {
  Chart c;
  for (size_t i = 0; i < work.size(); ++i) {
    ChartSlot s;
    const Json& number = jget(depth[i], "slot_number");
    s.number_text = id_text(number);
    s.key = number.is_number() ? AssignKey(number.get<double>()) : AssignKey(s.number_text);
    s.has_position = work[i].position.has_value();
    // The chart keeps the options in the order of the working slot, so an index chosen in an
    // assignment is valid in both. Sorting or filtering one of them alone would make the elevens
    // name the wrong players. An option without a score, not eligible or out on loan stays listed
    // but does not qualify.
    for (const SlotWork::Opt& o : work[i].options)
      s.options.push_back({o.player->id, o.score, o.score && o.eligible && !o.player->loaned_out});
    c.slots.push_back(std::move(s));
  }
  return c;
}

// ---------------------------------------------------------------- the report

struct SquadReport::State {
  std::shared_ptr<const Json> squad_doc;  // the records the players point into
  // The options in `work` point to elements of this vector, so it must not grow or be reordered
  // once the depth chart has been started.
  std::vector<PlayerInfo> players;
  FitConfig fit;
  std::vector<SlotWork> work;  // a slot per depth chart slot, in order
  availability::Absences away;
  availability::PositionStarts starts;
  // Holds the addresses of fit, away and starts in this same State. The State is therefore created
  // once and passed on by shared pointer; a copy would still point into the first one.
  OptionRecords records;
  Json report;  // each per-player list empty

  // Each list the report leaves empty, with the maker of its items.
  std::vector<DeferredArray> lists() const {
    // Each entry pairs the address of an empty list inside `report` with its length and the
    // function that makes one item. The entries are good only while this State lives and its
    // report is not changed.
    std::vector<DeferredArray> out;
    const Json& depth = jget(report, "depth_chart");
    const Json& best = jget(report, "best_xi");
    for (size_t i = 0; i < work.size(); ++i) {
      const SlotWork* w = &work[i];
      const size_t n = w->options.size();
      // Captures the pointer `w` by value, as the variable ends with the loop pass while the
      // function is called later, when the report is written.
      auto option = [this, w](size_t k) { return records.option(*w, k); };
      out.push_back({&jget(depth[i], "options"), n, option});
      out.push_back({&jget(depth[i], "hierarchy"), n, [this, w](size_t k) { return records.hierarchy(*w, k); }});
      if (i < best.size()) out.push_back({&jget(best[i], "options"), n, option});
    }
    return out;
  }
};

SquadReport::SquadReport(std::shared_ptr<const State> state) : state_(std::move(state)) {}

const Json& SquadReport::summary() const { return state_->report; }

Json SquadReport::to_json() const {
  // Fills the empty lists in a copy, so the shared State is not touched and several holders can
  // ask for the whole report.
  const State& st = *state_;
  Json whole = st.report;
  Json& depth = whole["depth_chart"];
  Json& best = whole["best_xi"];
  for (size_t i = 0; i < st.work.size(); ++i) {
    Json options = Json::array(), hierarchy = Json::array();
    for (size_t k = 0; k < st.work[i].options.size(); ++k) {
      options.push_back(st.records.option(st.work[i], k));
      hierarchy.push_back(st.records.hierarchy(st.work[i], k));
    }
    // The depth chart and the best eleven show the same options. The copy has to come first,
    // because the next line moves the list away.
    if (i < best.size()) best[i]["options"] = options;
    depth[i]["options"] = std::move(options);
    depth[i]["hierarchy"] = std::move(hierarchy);
  }
  return whole;
}

void SquadReport::write(const fs::path& path) const { write_json_file(path, state_->report, state_->lists()); }

std::string SquadReport::markdown() const {
  // The page lists a slot's first five options; of the others it reads each player's name and status
  // once, so a light entry of each player not yet listed stands for them.
  Json view = state_->report;
  Json& depth = view["depth_chart"];
  // Player ids already on the page in any slot.
  std::unordered_set<std::string> listed;
  for (size_t i = 0; i < state_->work.size() && i < depth.size(); ++i) {
    const SlotWork& w = state_->work[i];
    Json& options = depth[i]["options"];
    for (size_t k = 0; k < w.options.size(); ++k) {
      const PlayerInfo& p = *w.options[k].player;
      // Recorded for the full entries too: a player among the first five of slot 1 gets no light
      // entry when he is seventh in slot 4.
      const bool first = listed.insert(p.id).second;
      if (k < 5) {
        options.push_back(state_->records.option(w, k));
      } else if (first) {
        Json e = Json::object();
        e["player_id"] = jget(*p.rec, "player_id");
        e["name"] = jget(*p.rec, "name");
        e["loaned_out"] = p.loaned_out;
        e["loan_end"] = loan_end_of(*p.rec);
        if (p.loaned_in) {  // the page names him with his loan wherever he appears
          e["loaned_in"] = true;
          e["loan_from"] = jget(*p.rec, "loan_parent_club");
        }
        if (const availability::Injury* hurt = state_->away.injured(p.id)) e["injured_until"] = hurt->until;
        options.push_back(std::move(e));
      }
    }
  }
  return render_squad_markdown(view);
}

// ---------------------------------------------------------------- the analysis

SquadReport analyze_squad_report(const std::optional<fs::path>& data_dir_arg, const AnalyzeOptions& opt) {
  const fs::path data_dir = data_dir_arg ? *data_dir_arg : paths::run_dir();
  // Created before anything is read, because the players, the fit configuration and the absences
  // must be built in their final place: later steps keep their addresses.
  auto st = std::make_shared<SquadReport::State>();
  // Inputs.
  static const Json kEmptyObject = Json::object();
  static const Json kNull = nullptr;
  std::shared_ptr<const Json> squad_doc, tactics_doc, context_doc;
  // Each file is read only when no override replaces it, so a caller that passes all three needs
  // none of them in the folder.
  if (!opt.players_override) squad_doc = input_json(data_dir / "squad_players.json");
  if (!opt.tactics_override) tactics_doc = input_json(data_dir / "tactics.json");
  if (!opt.context_override) context_doc = input_json(data_dir / "save_context.json");
  // A file of the wrong shape would read as an empty squad and change every answer: refused, named.
  auto require = [](const std::shared_ptr<const Json>& doc, const fs::path& path, const char* list) {
    if (!doc) return;
    if (!doc->is_object()) throw ValueError(path.string() + " is not a JSON object; the squad cannot be analysed");
    // Only the squad file is required to have its list. A tactics file without one simply yields
    // no candidate, and the report then names the missing tactic among its data gaps.
    if (list && !jget(*doc, list).is_array())
      throw ValueError(path.string() + " has no list of " + list + "; the squad cannot be analysed");
  };
  require(squad_doc, data_dir / "squad_players.json", "players");
  st->squad_doc = squad_doc;
  require(tactics_doc, data_dir / "tactics.json", nullptr);
  require(context_doc, data_dir / "save_context.json", nullptr);
  const Json& squad = squad_doc ? *squad_doc : kEmptyObject;
  const Json& context = opt.context_override ? *opt.context_override : *context_doc;
  static const Json kEmptyList = Json::array();
  const Json& players_json = opt.players_override ? *opt.players_override
                             : jfind(squad, "players") && squad["players"].is_array() ? squad["players"]
                                                                                     : kEmptyList;
  // A null override is still an override: the pointer decides, not the value behind it.
  const Json managed_club =
      opt.managed_club_uid_override ? *opt.managed_club_uid_override : jget(squad, "managed_club_uid");
  const std::string managed_club_text = id_text(managed_club);

  // Points into tactic_list, which stays alive through the override or tactics_doc until the
  // function returns.
  std::vector<const Json*> candidates;
  const Json& tactic_list = opt.tactics_override ? *opt.tactics_override : jget(*tactics_doc, "tactics");
  if (tactic_list.is_array())
    for (const Json& t : tactic_list)
      if (value_text(jget(t, "team_slot")) == "0") candidates.push_back(&t);
  std::optional<std::string> requested = opt.tactic_name;
  // The tactic in use is looked up only when the caller left everything open: no tactic, no name
  // and no list of his own. The name found then takes the same path as a requested one.
  if (!opt.tactic_override && !requested && !opt.tactics_override && !candidates.empty()) {
    Json list = Json::array();
    for (const Json* t : candidates) list.push_back(*t);
    const auto [chosen, choice] = diagnosis::current_tactic(data_dir, &list);
    if (auto name = jstr(chosen, "name")) requested = *name;
  }
  // In order: the override, the requested or current name, the first candidate, and a null record.
  // With the null record there are no slots, and the rest of the analysis runs with empty lists.
  const Json* tactic_ptr = &kNull;
  if (opt.tactic_override) {
    tactic_ptr = opt.tactic_override;
  } else if (requested) {
    // Null marks a name that was not found, which is an error. It is not the same as kNull, which
    // stands for having no tactic at all.
    tactic_ptr = nullptr;
    for (const Json* t : candidates)
      if (jget(*t, "name").is_string() && (*t)["name"].get<std::string>() == *requested) {
        tactic_ptr = t;
        break;
      }
    if (!tactic_ptr) throw ValueError("No team-slot-0 tactic named " + py_repr(*requested));
  } else if (!candidates.empty()) {
    tactic_ptr = candidates[0];
  }
  const Json& tactic = *tactic_ptr;

  // Parsed once per file version: the tactic builder analyses a dozen lineups.
  const fs::path position_fit_path = opt.position_fit_path ? *opt.position_fit_path : POSITION_FIT_PATH();
  const auto position_fit_doc = load_json_file_shared(position_fit_path);
  const auto orrel_doc = load_json_file_shared(ORREL_PATH());
  const auto registration_doc = load_json_file_shared(REGISTRATION_PATH());
  const Json& position_fit = *position_fit_doc;
  const Json& orrel = *orrel_doc;
  const Json& registration = *registration_doc;
  st->fit = FitConfig::parse(position_fit);
  // Refers to the copy in the State, whose address the option records keep after this function has
  // returned.
  const FitConfig& fit = st->fit;
  check_config_content(position_fit_path, [&] { fit.require_assignment(); });
  const RiskConfig risk_cfg = RiskConfig::read(orrel);

  // The save context comes first, then the squad file. If neither has a date the analysis goes on,
  // without months of contract, without the contract trigger and without the expiry test for
  // loans.
  std::optional<Date> game_date = _date(jget(context, "game_date"));
  if (!game_date) game_date = _date(jget(squad, "game_date"));

  const std::string mode = realism::mode();
  const bool allow_ca = realism::allowed("ca");
  const bool allow_potential = realism::allowed("potential");

  std::vector<PlayerInfo>& players = st->players;
  // All players are added before the first pointer to one is taken, so the vector cannot move them
  // afterwards.
  players.reserve(players_json.size());
  for (const Json& p : players_json) players.push_back(PlayerInfo::from(p, allow_ca, allow_potential));

  // Benchmark pools.
  const std::string managed_team = id_text(jget(context, "managed_team_id"));
  // The managed team's players in slot 0 who are not out on loan. They settle the league below,
  // and their number goes into the squad balance.
  std::vector<const PlayerInfo*> first_team;
  std::optional<std::string> league;
  for (const auto& p : players) {
    if (id_text(jget(*p.rec, "team_id")) != managed_team || value_text(jget(*p.rec, "team_slot")) != "0" || p.loaned_out)
      continue;
    first_team.push_back(&p);
    // The first of them with a league id decides for the club. If none has one, there are no pools
    // and each slot's benchmark stays empty.
    if (!league && !jget(*p.rec, "league_id").is_null()) league = id_text(jget(*p.rec, "league_id"));
  }
  LeagueRows diag_rows(data_dir / "diagnosis_players.csv", league_columns(fit));
  const auto pools = benchmark_pools(data_dir, position_fit, league, diag_rows);
  // Null when the league is unknown or has no pool; the slots then report insufficient data.
  const Json* league_pools = league ? jfind(*pools, *league) : nullptr;

  // Slots and depth chart.
  const bool emergency = flag_value(jget(jget(orrel, "assignment"), "emergency_outfield_gk"), false);
  const int limiting_count = static_cast<int>(jint_or(jget(orrel, "role_fit"), "limiting_attribute_count", 3));
  Json depth = Json::array();
  std::vector<SlotWork>& work = st->work;
  OptionRecords& records = st->records;
  records.fit = &fit;
  records.limiting_count = limiting_count;
  records.allow_potential = allow_potential;
  const Json& tactic_slots = jget(tactic, "slots");
  if (tactic_slots.is_array()) {
    for (const Json& ts : tactic_slots) {
      SlotWork w;
      // The first code that is not empty and does not begin with UNKNOWN is the slot's position.
      // With none the slot stays in the chart without options, and so appears among the gaps.
      for (const Json& c : jget(ts, "in_possession_position_codes")) {
        const Json& code = jget(c, "code");
        if (code.is_string() && !code.get_ref<const std::string&>().empty() &&
            code.get_ref<const std::string&>().rfind("UNKNOWN", 0) != 0) {
          w.position = code.get<std::string>();
          break;
        }
      }
      Json slot = Json::object();
      // Room for every member the later steps add: a growing record copies its members (options too).
      reserve_members(slot, 32);
      slot["slot_number"] = jget(ts, "slot_number");
      slot["position"] = w.position ? Json(*w.position) : Json(nullptr);
      slot["position_status"] = jstr_or(ts, "in_possession_position_status", kUnavailable);
      slot["role_ip"] = jget(ts, "ip_role_name");
      slot["role_oop"] = jget(ts, "oop_role_name");
      slot["role_ip_status"] = jstr_or(ts, "ip_role_link_status", kUnavailable);
      slot["role_oop_status"] = jstr_or(ts, "oop_role_link_status", kUnavailable);
      // Reads the role names from the slot record, so it has to come after they are set.
      w.roles = SlotRoles::of(slot);

      // Benchmark pool of the slot.
      std::vector<double> pool_ca;
      // Counts every pool entry, while pool_ca holds only those with a CA. The report shows both
      // numbers, which tells a small pool from one without values.
      size_t pool_teams = 0;
      std::string pool_ca_status = kUnavailable;
      if (w.position && league_pools) {
        if (const Json* pool = jfind(*league_pools, diagnosis::position_benchmark_group(*w.position));
            pool && pool->is_array()) {
          pool_teams = pool->size();
          // With CA hidden no value is taken from the pool, so the slot reads as insufficient data
          // even though its team count may be above zero.
          if (allow_ca)
            for (const Json& e : *pool)
              if (auto ca = jnum(e, "ca")) {
                // The status of the first entry with a CA speaks for the whole pool.
                if (pool_ca.empty()) pool_ca_status = jstr_or(e, "ca_status", "unconfirmed");
                pool_ca.push_back(*ca);
              }
        }
      }

      if (w.position) {
        for (const auto& p : players) {
          // Keeps the managed club's players and those it has lent out, whatever club a lent
          // player's record names.
          if (id_text(jget(*p.rec, "club_uid")) != managed_club_text && !p.loaned_out) continue;
          const bool ok = eligible(p, w.position, emergency);
          // At an outfield position an ineligible player is dropped. In goal he is kept, marked as
          // not eligible, so the list shows who there is; chart_of keeps him out of the elevens.
          if (!ok && *w.position != "GK") continue;
          SlotWork::Opt o{&p, 0, std::nullopt, p.ca, ok, slot_score_of(p, *w.position, fit),
                          diagnosis::percentile(p.ca, pool_ca)};
          o.tier = o.slot.fit.tier;
          o.score = o.slot.score;
          w.options.push_back(std::move(o));
        }
        // Depth order, best first: score (which carries the tier's suitability points), tier, CA (none as
        // -1), name. A poor natural full-back is not listed above a good accomplished one.
        auto tier_rank = [](int tier) { return tier == 3 ? 0 : tier == 2 ? 1 : 2; };
        // A stable sort leaves players equal in all four in squad order, so the same input gives
        // the same chart. Missing scores sort last. An accomplished player on 73 stands before a
        // natural one on 71.5, as tier only settles equal scores.
        std::stable_sort(w.options.begin(), w.options.end(), [&](const SlotWork::Opt& x, const SlotWork::Opt& y) {
          const double xs = x.score.value_or(-1e300), ys = y.score.value_or(-1e300);
          if (xs != ys) return xs > ys;
          if (tier_rank(x.tier) != tier_rank(y.tier)) return tier_rank(x.tier) < tier_rank(y.tier);
          const double xc = x.ca.value_or(-1), yc = y.ca.value_or(-1);
          if (xc != yc) return xc > yc;
          return x.player->name < y.player->name;
        });
      }
      // The option records are made one at a time (here, and again when the report is written).
      RoleLeaders leaders;
      for (size_t k = 0; k < w.options.size(); ++k) leaders.add(records.option(w, k));
      slot["role_leaders"] = leaders.result();
      slot["benchmark_status"] = pool_ca.empty() ? "insufficient data" : "available";
      if (auto dist = diagnosis::distribution(pool_ca)) {
        Json b = Json::object();
        b["count"] = dist->count;
        b["minimum"] = dist->minimum;
        b["p25"] = dist->p25;
        b["median"] = dist->median;
        b["p75"] = dist->p75;
        b["maximum"] = dist->maximum;
        slot["benchmark"] = std::move(b);
      } else {
        slot["benchmark"] = nullptr;
      }
      slot["benchmark_team_count"] = pool_teams;
      slot["benchmark_ca_team_count"] = pool_ca.size();
      slot["benchmark_basis"] = kBenchmarkBasis;
      slot["benchmark_ca_status"] = pool_ca_status;
      slot["options"] = Json::array();  // made from the working forms when written
      // Has to stay the last member set here: the best eleven copies a depth slot's members in
      // order and stops after this one, then adds its own forms of the later ones.
      slot["shared_pool_slot_numbers"] = Json::array();
      depth.push_back(std::move(slot));
      work.push_back(std::move(w));
    }
  }
  // Runs once all slots exist, as each one lists the others: if slots 3 and 4 are both DC, slot 3
  // gets 4 and slot 4 gets 3. Two slots without a position also count as equal.
  for (size_t i = 0; i < work.size(); ++i)
    for (size_t j = 0; j < work.size(); ++j)
      if (i != j && work[i].position == work[j].position)
        depth[i]["shared_pool_slot_numbers"].push_back(depth[j]["slot_number"]);

  // Elevens.
  const Chart chart = chart_of(work, depth);
  const Json& assignment_cfg = jget(orrel, "assignment");
  const std::string method = jstr_or(assignment_cfg, "method", "greedy");
  const bool joint_on = flag_value(jget(assignment_cfg, "joint_second_xi"), false);
  const double xi_weight = configured(assignment_cfg, "xi_weight").value_or(1.0);
  const double second_weight = configured(assignment_cfg, "second_xi_weight").value_or(0.5);
  // Both methods are always run, since the metrics compare their totals. The configured method
  // only picks which one becomes the eleven; any text other than "optimal" means greedy.
  const Assignment greedy = assign(chart, nullptr, "greedy");
  const Assignment optimal = assign(chart, nullptr, "optimal");
  Assignment best = method == "optimal" ? optimal : greedy;
  Assignment second;
  std::pair<Assignment, Assignment> joint_pick;
  // Turns option indices into player ids, the only thing that can be compared across slots, since
  // the same player has a different index in each slot's list.
  auto ids_of = [&](const Assignment& a) {
    std::set<std::string> ids;
    for (const auto& s : chart.slots) {
      auto it = a.find(s.number_text);
      if (it != a.end()) ids.insert(s.options[it->second].id);
    }
    return ids;
  };
  // The joint solution replaces both elevens whatever the configured method is. Otherwise the
  // second eleven is picked from the players the first one leaves over.
  if (joint_on) {
    joint_pick = joint(chart, xi_weight, second_weight);
    best = joint_pick.first;
    second = joint_pick.second;
  } else {
    const auto excluded = ids_of(best);
    second = assign(chart, &excluded, method == "optimal" ? "optimal" : "greedy");
  }
  // A fit first-team player covers a position before one of the reserves or the youth side does.
  {
    auto first_team = [&](const SlotWork::Opt& o) { return first_team_slot(jget(*o.player->rec, "team_slot")); };
    // Everyone in either eleven, so that the replacement below cannot put a player in two places.
    std::set<std::string> used = ids_of(best);
    for (const std::string& id : ids_of(second)) used.insert(id);
    // For each place in the second eleven held by someone from another side, the first free
    // first-team option in depth order takes over, even with a lower score. A tier 0 player does
    // not replace a suitable one: a youth natural stays if only an out-of-position senior is free.
    for (size_t i = 0; i < work.size(); ++i) {
      auto it = second.find(chart.slots[i].number_text);
      if (it == second.end() || first_team(work[i].options[it->second])) continue;
      const int tier = work[i].options[it->second].tier;
      for (size_t k = 0; k < chart.slots[i].options.size(); ++k) {
        const ChartOption& c = chart.slots[i].options[k];
        if (!c.qualifies || used.count(c.id) || !first_team(work[i].options[k]) ||
            (work[i].options[k].tier == 0 && tier != 0))
          continue;
        used.erase(chart.slots[i].options[it->second].id);
        used.insert(c.id);
        // Changes `second` only. The totals below are worked out from joint_pick and the separate
        // second elevens, so they describe the picks before this step.
        it->second = k;
        break;
      }
    }
  }
  const auto greedy_ids = ids_of(greedy), optimal_ids = ids_of(optimal);
  // For the metrics each method's second eleven leaves out that method's own first eleven, so the
  // two depth totals are each consistent in themselves.
  const Assignment greedy_second = assign(chart, &greedy_ids, "greedy");
  const Assignment optimal_second = assign(chart, &optimal_ids, "optimal");
  auto metric_block = [&](const Assignment& g, const Assignment& o) {
    Json m = Json::object();
    m["assignment_method"] = method;
    const double gt = total(chart, g), ot = total(chart, o);
    m["greedy_total"] = gt;
    m["optimal_total"] = ot;
    // Optimal minus greedy, not below 0: totals of 812.4 and 815.65 give 3.25, and a tiny negative
    // difference from rounding shows as 0.
    m["optimality_gap"] = round_half_even(std::max(0.0, ot - gt), 3);
    return m;
  };
  Json metrics_json = Json::object();
  metrics_json["xi"] = metric_block(greedy, optimal);
  metrics_json["depth"] = metric_block(greedy_second, optimal_second);
  // By slot number as text, taken after the first-team replacement, so it matches the second
  // eleven in the report.
  Json second_options = Json::object();
  for (size_t i = 0; i < work.size(); ++i) {
    auto it = second.find(chart.slots[i].number_text);
    if (it != second.end())
      second_options[chart.slots[i].number_text] = jget(*work[i].options[it->second].player->rec, "player_id");
  }
  metrics_json["second_options"] = std::move(second_options);
  Json joint_json = Json::object();
  joint_json["enabled"] = joint_on;
  if (joint_on) {
    const double jt = total(chart, joint_pick.first) + total(chart, joint_pick.second);
    const double it = total(chart, optimal) + total(chart, optimal_second);
    joint_json["total"] = jt;
    joint_json["independent_optimal_total"] = it;
    // Plain totals without the eleven weights, and not held at 0: the value is negative when
    // choosing the two elevens one after the other adds up to more.
    joint_json["joint_vs_independent_difference"] = round_half_even(jt - it, 3);
  } else {
    joint_json["total"] = nullptr;
    joint_json["independent_optimal_total"] = nullptr;
    joint_json["joint_vs_independent_difference"] = nullptr;
  }
  metrics_json["joint_second_xi"] = std::move(joint_json);
  // From here on the later steps read the elevens from the working slots. A slot without an entry
  // keeps an empty starter or second.
  for (size_t i = 0; i < work.size(); ++i) {
    auto it = best.find(chart.slots[i].number_text);
    if (it != best.end()) work[i].starter = it->second;
    auto jt = second.find(chart.slots[i].number_text);
    if (jt != second.end()) work[i].second = jt->second;
  }

  // Gaps and weak positions.
  Json gaps = Json::array();
  for (size_t i = 0; i < work.size(); ++i) {
    if (work[i].starter) continue;
    bool any_gk = false;
    // Eligibility has to be asked again, because a goalkeeper slot also lists players who are not
    // eligible for it.
    for (const auto& o : work[i].options) any_gk = any_gk || (eligible(*o.player, work[i].position, emergency) && !o.player->loaned_out);
    Json g = Json::object();
    g["slot_number"] = depth[i]["slot_number"];
    g["position"] = depth[i]["position"];
    // "no goalkeeper" is said only when nobody at the club could stand there. If one exists but is
    // used elsewhere, or the slot has another position or none, the general reason applies.
    g["reason"] = work[i].position && *work[i].position == "GK" && !any_gk ? "no goalkeeper" : "no unassigned eligible player";
    gaps.push_back(std::move(g));
  }
  Json weak = Json::array();
  const Json& thresholds = jget(orrel, "thresholds");
  // Without this threshold the weak list stays empty.
  if (const auto weak_max = value_record(thresholds, "weak_position_percentile_max")) {
    for (size_t i = 0; i < work.size(); ++i) {
      // The two players judged: the starter and the best other option in depth order, or the first
      // two options where there is no starter.
      std::vector<size_t> ranked;
      if (work[i].starter) ranked.push_back(*work[i].starter);
      for (size_t k = 0; k < work[i].options.size() && ranked.size() < 2; ++k)
        if (!work[i].starter || k != *work[i].starter) ranked.push_back(k);
      Json below = Json::array();
      for (size_t k : ranked) {
        const auto& pct = work[i].options[k].percentile;
        // Strictly below the limit; a player without a percentile is passed over. With a limit of
        // 33 and percentiles of 28 and 51, the slot is listed with the first player only.
        if (pct && *pct < *weak_max) {
          Json b = Json::object();
          b["name"] = jget(*work[i].options[k].player->rec, "name");
          b["percentile"] = *pct;
          below.push_back(std::move(b));
        }
      }
      if (below.empty()) continue;
      Json wp = Json::object();
      wp["slot_number"] = depth[i]["slot_number"];
      wp["position"] = depth[i]["position"];
      wp["players_below_bottom_third"] = std::move(below);
      wp["benchmark_status"] = depth[i]["benchmark_ca_status"];
      wp["benchmark_distribution"] = depth[i]["benchmark"];
      wp["benchmark_team_count"] = depth[i]["benchmark_team_count"];
      wp["benchmark_basis"] = std::string(kBenchmarkBasis) + "; CA source is save_consistent; bottom third is a model rule";
      weak.push_back(std::move(wp));
    }
  }

  // Succession.
  Json succession = Json::array();
  // Each trigger needs its settings. Without an age limit only the contract counts, and the
  // contract trigger needs both of its bounds. The score gap falls back to 0, which asks a
  // successor to score at least as high as the starter.
  const auto age_min = value_record(thresholds, "succession_age_min");
  const auto months_min = value_record(thresholds, "succession_contract_months_min");
  const auto months_max = value_record(thresholds, "succession_contract_months_max");
  const double successor_gap = value_record(thresholds, "successor_score_gap").value_or(0.0);
  for (size_t i = 0; i < work.size(); ++i) {
    if (!work[i].starter) continue;
    const PlayerInfo& starter = *work[i].options[*work[i].starter].player;
    const auto contract_end = _date(jget(*starter.rec, "contract_end"));
    std::optional<int> months;
    if (game_date && contract_end) months = _month_delta(*game_date, *contract_end);
    const bool by_age = age_min && starter.age && *starter.age >= *age_min;
    // Both ends belong to the window: with bounds of 0 and 12, a contract with 12 months left
    // triggers and one with 13 does not. Without a game date or an end date this trigger is off.
    const bool by_contract = months_min && months_max && months && *months >= *months_min && *months <= *months_max;
    if (!by_age && !by_contract) continue;
    std::vector<size_t> cands;
    std::set<size_t> if_renewed;
    bool any_suitable = false;
    const std::string today = game_date ? game_date->iso() : std::string();
    // Ready by the day the place opens (his loan's end for one lent to us): within the contract window,
    // as close to the starter as the no-successor risk asks; never a youth-side player still under 18 then.
    const auto opening = _date(jget(*starter.rec, starter.loaned_in ? "loan_end" : "contract_end"));
    // Months until the place opens. This can differ from `months` for a borrowed starter, whose
    // loan end counts here while the trigger above looks at his contract.
    const std::optional<int> opens_in = game_date && opening ? std::optional<int>(_month_delta(*game_date, *opening)) : std::nullopt;
    // The upper bound alone is tested, so a day already past counts as soon too.
    const bool opens_soon = opens_in && months_max && *opens_in <= *months_max;
    const auto starter_score = work[i].options[*work[i].starter].score;
    auto ready_by_opening = [&](const SlotWork::Opt& o) {
      // A day already past counts as 0 years. A youth player of 17 with 9 months to go reaches
      // 17.75 and is left out; with 12 months to go he reaches 18 and stays.
      const double years = opens_in ? std::max(0, *opens_in) / 12.0 : 0.0;
      if (!first_team_slot(jget(*o.player->rec, "team_slot")) && o.player->age && *o.player->age + years < kYouthSideAge)
        return false;
      // The score is tested only when the place opens soon; otherwise there is time to develop.
      // With a gap of 5 and a starter on 70, a score of 65 passes and 64.9 does not. A missing
      // score on either side fails.
      return !opens_soon || (starter_score && o.score && *starter_score - *o.score <= successor_gap);
    };
    for (size_t k = 0; k < work[i].options.size(); ++k) {
      if (k == *work[i].starter) continue;
      // Asks whether this player is still at the club when the starter's place opens. One who
      // would stay only with a new contract remains a candidate but is remembered, so that the
      // report can say so.
      const availability::Stays stays = work[i].options[k].player->here_after(starter, today);
      if (stays == availability::Stays::No) continue;
      if (!ready_by_opening(work[i].options[k])) continue;
      if (stays == availability::Stays::IfRenewed) if_renewed.insert(k);
      cands.push_back(k);
      any_suitable = any_suitable || work[i].options[k].tier != 0;
    }
    // Players out of position are dropped only if at least one suitable candidate is left;
    // otherwise they stay, so the slot still shows somebody.
    if (any_suitable)
      cands.erase(std::remove_if(cands.begin(), cands.end(), [&](size_t k) { return work[i].options[k].tier == 0; }),
                  cands.end());
    // Not the depth order: after the tier, potential counts first, then minutes, and the score
    // comes last. Missing values rank as -1, so where potential is hidden the minutes decide.
    std::stable_sort(cands.begin(), cands.end(), [&](size_t a, size_t b) {
      const auto& x = work[i].options[a];
      const auto& y = work[i].options[b];
      auto rank = [](int tier) { return tier == 3 ? 0 : tier == 2 ? 1 : 2; };
      if (rank(x.tier) != rank(y.tier)) return rank(x.tier) < rank(y.tier);
      const double xp = x.player->potential.value_or(-1), yp = y.player->potential.value_or(-1);
      if (xp != yp) return xp > yp;
      const double xm = x.player->minutes.value_or(-1), ym = y.player->minutes.value_or(-1);
      if (xm != ym) return xm > ym;
      return x.score.value_or(-1e300) > y.score.value_or(-1e300);
    });
    Json successors = Json::array();
    for (size_t n = 0; n < cands.size() && n < 3; ++n) {
      // A const record does not create missing members on access, so each key copied below must be
      // one that option() writes.
      const Json o = records.option(work[i], cands[n]);
      Json s = Json::object();
      for (const char* k : {"player_id", "name", "team_slot", "loaned_out", "age", "age_status", "potential",
                            "potential_status", "minutes", "rating", "position_suitability", "attribute_fit"})
        s[k] = o[k];
      s["out_of_position"] = o["position_suitability"] == "other";
      // His contract ends no later than the starter's: the plan holds only if he is renewed.
      if (if_renewed.count(cands[n])) s["if_renewed"] = true;
      successors.push_back(std::move(s));
    }
    Json e = Json::object();
    e["slot_number"] = depth[i]["slot_number"];
    e["position"] = depth[i]["position"];
    e["incumbent"] = jget(*starter.rec, "name");
    e["age"] = num_or_null(starter.age);
    e["contract_months_remaining"] = months ? Json(*months) : Json(nullptr);
    Json trig = Json::object();
    trig["age"] = status_or(*starter.rec, "age", kUnavailable);
    trig["contract_end"] = status_or(*starter.rec, "contract_end", kUnavailable);
    e["trigger_status"] = std::move(trig);
    e["successors"] = std::move(successors);
    e["status"] = "save_consistent";
    succession.push_back(std::move(e));
  }

  // Loan advice.
  Json loan_advice = Json::array();
  {
    const Json& rule = jget(orrel, "loan_candidate_rule");
    // Needed for any loan candidate: without it only players already out on loan are listed.
    const auto minutes_max = _number(jget(rule, "minutes_maximum"));
    const auto sample_min = value_record(rule, "minimum_position_group_sample");
    const auto pct_min = value_record(rule, "pa_percentile_minimum");
    const std::string rule_status = jstr_or(rule, "status", "template");
    // The club's potentials by position group, from everyone with a value, lent-out and first-team
    // players included. A player is entered once for each of his natural position codes.
    std::map<std::string, std::vector<double>> pot_pools;
    for (const auto& p : players)
      if (p.potential)
        for (const auto& code : adapters::normalize_position_codes(jget(*p.rec, "natural_positions")))
          pot_pools[diagnosis::position_benchmark_group(code)].push_back(*p.potential);
    for (const auto& p : players) {
      const Json& rec = *p.rec;
      // A player already out on loan is only reported, with his club and season figures; none of
      // the candidate tests applies to him.
      if (p.loaned_out) {
        Json e = Json::object();
        e["player_id"] = jget(rec, "player_id");
        e["name"] = jget(rec, "name");
        e["advice"] = "loaned out";
        Json club = "unavailable";
        // The first of these with a usable value names the club; with none the text stays
        // "unavailable".
        for (const char* k : {"current_club", "team_name", "team_id"})
          if (truthy(jget(rec, k))) {
            club = rec[k];
            break;
          }
        e["current_club"] = club;
        e["minutes"] = jget(rec, "minutes");
        e["rating"] = jget(rec, "rating");
        const std::string ms = status_or(rec, "minutes", kUnavailable), rs = status_or(rec, "rating", kUnavailable);
        e["minutes_status"] = ms;
        e["rating_status"] = rs;
        // One status stands for the season figures: that of the minutes when it is verified or
        // save_consistent, else that of the rating.
        const std::string season = (ms == "verified" || ms == "save_consistent") ? ms : rs;
        e["season_stats_status"] = season;
        e["status"] = season;
        loan_advice.push_back(std::move(e));
        continue;
      }
      const Json& slot = jget(rec, "team_slot");
      if (first_team_slot(slot) || p.loaned_in) continue;  // a player lent to us is not ours to loan out
      // Nor is one whose contract ends before the next window: he is renewed now or leaves free.
      if (game_date) {
        availability::Term term;
        // Keeps the first ten characters, the YYYY-MM-DD part, so a time after the date does not
        // disturb the comparison with the game date.
        if (const Json& end = jget(rec, "contract_end"); end.is_string()) term.contract_end = end.get<std::string>().substr(0, 10);
        if (availability::expired(term.contract_end, game_date->iso()) || term.leaves_free(game_date->iso())) continue;
      }
      // When potential is visible, a player without a value cannot be ranked and is passed over.
      // When it is hidden nobody has one, and the test on minutes below takes over.
      if (allow_potential && !p.potential) continue;
      if (!minutes_max) continue;
      std::set<std::string> groups;
      for (const auto& code : adapters::normalize_position_codes(jget(rec, "natural_positions")))
        groups.insert(diagnosis::position_benchmark_group(code));
      Json top = Json::array();
      for (const auto& g : groups) {
        auto it = pot_pools.find(g);
        // A group with fewer values than the configured sample is not judged, as a percentile
        // among a handful of players says little. The same goes for all groups if no sample size
        // is set.
        if (it == pot_pools.end() || !sample_min || static_cast<double>(it->second.size()) < *sample_min) continue;
        const auto pct = diagnosis::percentile(p.potential, it->second);
        if (pct && pct_min && *pct >= *pct_min) top.push_back(g);
      }
      // Unknown minutes do not count as few: the figure must be there and below the limit.
      const bool minutes_ok = p.minutes && *p.minutes < *minutes_max;
      // The second way in, open only when potential is hidden: few minutes and a known natural
      // position. It leads to the "low confidence" status below.
      const bool visible = !allow_potential && minutes_ok && !p.natural.empty();
      if (!minutes_ok || (top.empty() && !visible)) continue;
      Json e = Json::object();
      e["player_id"] = jget(rec, "player_id");
      e["name"] = jget(rec, "name");
      e["advice"] = "loan candidate";
      e["potential"] = num_or_null(p.potential);
      e["minutes"] = num_or_null(p.minutes);
      e["rating"] = jget(rec, "rating");
      e["potential_status"] = allow_potential ? status_or(rec, "potential", kUnavailable) : "reduced_by_realism";
      e["minutes_status"] = status_or(rec, "minutes", kUnavailable);
      const bool low = visible && top.empty();
      e["status"] = low ? "low confidence" : rule_status;
      e["position_groups"] = top;
      const std::string m = format_g(*minutes_max, 6);
      e["rule"] = low ? "top third PA check unavailable by realism; visible minutes < " + m
                      : "top third of club PA for position group; minutes < " + m;
      loan_advice.push_back(std::move(e));
    }
  }

  // Full strength keeps its meaning; an injured player carries his expected return date.
  st->away = opt.absences ? *opt.absences : availability::for_match(data_dir);
  // Refers to the State's own copy. The option records keep its address after this function
  // returns, when the caller's absences may be gone.
  const availability::Absences& away = st->away;
  records.away = &away;

  // The risk steps.
  RiskInputs in{work, depth, chart, players, game_date, risk_cfg, registration, fit, &away, &records, managed_team, nullptr, {}};
  st->starts = availability::league_starts(data_dir);
  const availability::PositionStarts& starts = st->starts;
  // Set before any risk step runs; the option records get the same starts in the next line, so
  // both judge a position by the same data.
  in.starts = &starts;
  records.starts = &starts;
  // The next match has one eleven (vantor_plan.json, written by the diagnosis before this stage): for a
  // starter of ours who misses it, the player that eleven has in his slot, and why.
  const Json call = availability::run_record(data_dir / "vantor_plan.json");
  // Where the pick for the next match comes from and the reason given, kept beside in.next_match
  // under the same slot index.
  struct NextPick {
    std::string source, reason;
  };
  std::map<size_t, NextPick> next_why;
  {
    for (size_t i = 0; i < work.size(); ++i) {
      if (!work[i].starter || !away.missing(work[i].options[*work[i].starter].player->id)) continue;
      const std::optional<int64_t> n = jint(depth[i], "slot_number");
      if (!n) continue;
      const Json& named = jget(jget(call, "starters"), std::to_string(*n));
      std::string pick_id, reason;
      for (const Json& s : jget(call, "stand_ins"))
        if (jint(s, "slot_number") == n) {
          pick_id = id_text(jget(s, "player_id"));
          reason = jstr_or(s, "reason", "");
        }
      for (size_t k = 0; k < work[i].options.size(); ++k) {
        const PlayerInfo& p = *work[i].options[k].player;
        const bool same = !pick_id.empty() ? p.id == pick_id : named.is_string() && p.name == named.get<std::string>();
        if (!same || p.loaned_out || away.missing(p.id)) continue;
        in.next_match[i] = k;
        // The call is credited only where its own change names him.
        const std::string source = call_names(call, p.name) ? "coach's call" : !reason.empty() ? "stand-in" : "selection";
        // One the selection already has in the slot is described in the stand-in's own terms.
        next_why[i] = {source, reason.empty() ? stand_in_reason(in, i, k) : reason};
        break;
      }
    }
  }
  // The calls from here to the squad balance share `in` and leave results in the working slots.
  // The best eleven below reads the registration, risk, colour and retraining members from there,
  // so these steps have to run before it.
  const auto injury = injury_impacts(in);
  const Json registration_solve = registration_step(in);
  risk_and_hierarchy(in);
  irreplaceable_flags(in, injury.irreplaceable);
  copy_to_depth(in);
  const Json retraining = retraining_candidates(in);
  Json slots_for_reality = Json::array();
  for (size_t i = 0; i < work.size(); ++i) {
    Json s = Json::object();
    s["slot_number"] = depth[i]["slot_number"];
    s["position"] = depth[i]["position"];
    slots_for_reality.push_back(std::move(s));
  }
  // Hands on the same reader as the benchmark pools, so the league file is read once even when
  // both caches miss.
  const Json reality = league_reality_check(data_dir, fit, position_fit, managed_team, slots_for_reality,
                                            risk_cfg.reality_options, _number(jget(thresholds, "reality_check_minimum_share")),
                                            &diag_rows);
  const Json balance = squad_balance(in, first_team.size(), jget(orrel, "balance"));

  // Where the eleven for the next match starts another fit player at a position than ORREL's best XI does
  // (two men swapping the position's slots start it either way), by slot: the other eleven's man.
  std::map<size_t, std::string> next_starter;
  {
    std::map<std::string, std::vector<size_t>> ours;               // position -> ORREL's slots
    std::map<std::string, std::vector<std::string>> theirs;        // position -> the next match's names
    for (size_t i = 0; i < work.size(); ++i) {
      const std::optional<int64_t> n = jint(depth[i], "slot_number");
      const Json& named = n ? jget(jget(call, "starters"), std::to_string(*n)) : Json();
      // Only slots where ORREL's starter is fit and the plan names somebody take part; an absent
      // starter is dealt with through next_match_player instead.
      if (!work[i].starter || !named.is_string() || away.missing(work[i].options[*work[i].starter].player->id)) continue;
      const std::string code = jstr_or(depth[i], "position", "");
      ours[code].push_back(i);
      theirs[code].push_back(named.get<std::string>());
    }
    // Example: ORREL starts A in slot 3 and B in slot 4, both DC, and the plan names B and C. B is
    // in both and is struck out, slot 3 is left over with the name C, so next_starter holds C for
    // slot 3.
    for (auto& [code, slots] : ours) {
      std::vector<std::string>& names = theirs[code];
      std::vector<size_t> left;
      for (size_t i : slots) {
        const auto same = std::find(names.begin(), names.end(), work[i].options[*work[i].starter].player->name);
        // A name is used up by the slot it matches, so it cannot also be given to a slot that is
        // left over.
        if (same != names.end()) names.erase(same);
        else left.push_back(i);
      }
      for (size_t k = 0; k < left.size() && k < names.size(); ++k) next_starter[left[k]] = names[k];
    }
  }
  // Best eleven.
  Json best_xi = Json::array();
  Json second_xi = Json::array();
  for (size_t i = 0; i < work.size(); ++i) {
    const Json& d = depth[i];
    Json b = Json::object();
    reserve_members(b, d.size() + 16);
    // Copies the first part of the depth slot, up to and including the shared slot numbers. What
    // later steps added to it is set below from the working slot.
    for (auto it = d.begin(); it != d.end(); ++it) {
      b[it.key()] = it.value();
      if (it.key() == "shared_pool_slot_numbers") break;
    }
    const Json second_opt = work[i].second ? records.option(work[i], *work[i].second) : Json(nullptr);
    b["starter"] = work[i].starter ? records.option(work[i], *work[i].starter) : Json(nullptr);
    b["second_option"] = second_opt;
    b["registration_constrained_starter"] = work[i].registration_starter;
    b["registration_eligible_count"] = work[i].registration_eligible;
    b["registration_status"] = work[i].registration_status;
    b["risk_flags"] = work[i].risk_flags;
    b["risk_data_gaps"] = work[i].risk_gaps;
    b["slot_colour"] = work[i].colour;
    b["retraining_candidates"] = work[i].retraining;
    // Who would stand in for the starter (the weekly's best backup): the next match's pick where he misses
    // it, else the same rule over ORREL's eleven.
    if (work[i].starter) {
      // The option index with the reason, or empty when nobody can stand in; the slot then has no
      // stand_in member.
      std::optional<std::pair<size_t, std::string>> si;
      if (auto nm = in.next_match.find(i); nm != in.next_match.end()) si = std::make_pair(nm->second, next_why[i].reason);
      else {
        std::set<std::string> taken;
        for (const SlotWork& w : work)
          if (w.starter) taken.insert(w.options[*w.starter].player->id);
        si = stand_in_at(in, i, taken);
      }
      if (si) {
        Json o = records.option(work[i], si->first);
        if (!si->second.empty()) o["stand_in_reason"] = si->second;
        b["stand_in"] = std::move(o);
      }
    }
    if (work[i].starter && away.missing(work[i].options[*work[i].starter].player->id)) {
      // Stays null when neither the plan nor the rule has anybody. The member is written all the
      // same, because its presence is how the list of absent starters recognises the slot.
      Json next = nullptr;
      if (auto nm = in.next_match.find(i); nm != in.next_match.end()) {
        const PlayerInfo& p = *work[i].options[nm->second].player;
        next = Json{{"player_id", jget(*p.rec, "player_id")}, {"name", p.name}, {"source", next_why[i].source}};
        if (!next_why[i].reason.empty()) next["reason"] = next_why[i].reason;
      } else {
        // Where the call has nobody for the slot, the same rule picks among those not in ORREL's eleven.
        std::set<std::string> taken;
        for (const SlotWork& w : work)
          if (w.starter) taken.insert(w.options[*w.starter].player->id);
        if (auto pick = stand_in_at(in, i, taken)) {
          const PlayerInfo& p = *work[i].options[pick->first].player;
          next = Json{{"player_id", jget(*p.rec, "player_id")}, {"name", p.name}, {"source", "stand-in"},
                      {"reason", pick->second}, {"score", num_or_null(work[i].options[pick->first].score)}};
        }
      }
      b["next_match_player"] = std::move(next);
    } else if (const auto it = next_starter.find(i); it != next_starter.end()) {
      Json next{{"name", it->second}};
      // The plan gives a name only; the id is added where a player of the squad has exactly that
      // name.
      for (const PlayerInfo& p : players)
        if (p.name == it->second) next["player_id"] = jget(*p.rec, "player_id");
      b["next_match_starter"] = std::move(next);
    }
    best_xi.push_back(std::move(b));
    Json s = Json::object();
    s["slot_number"] = d["slot_number"];
    s["position"] = d["position"];
    s["player"] = second_opt;
    second_xi.push_back(std::move(s));
  }
  // The one list of starters who miss the next match and who plays in each one's place: ORREL's eleven's
  // and the call's (whose eleven may start another man in the slot), one entry a slot, in slot order.
  // Every page and report that names them reads it.
  Json absent_starters = Json::array();
  {
    // A sorted map, which gives the list its slot order and holds one entry per slot.
    std::map<int64_t, Json> by_slot;
    // Ids already listed from ORREL's eleven, so a player the plan has in another slot is not
    // named a second time.
    std::set<std::string> listed;
    for (const Json& b : best_xi) {
      const std::optional<int64_t> n = jint(b, "slot_number");
      const Json& st = jget(b, "starter");
      if (!n || !st.is_object() || !b.contains("next_match_player")) continue;
      listed.insert(id_text(jget(st, "player_id")));
      by_slot[*n] = Json{{"slot_number", *n}, {"position", jget(b, "position")}, {"player_id", jget(st, "player_id")},
                         {"name", jget(st, "name")}, {"stand_in", b["next_match_player"]}};
    }
    auto known = [&](const std::string& id) -> const PlayerInfo* {
      for (const PlayerInfo& p : players)
        if (p.id == id) return &p;
      return nullptr;
    };
    for (const Json& s : jget(call, "stand_ins")) {
      const std::optional<int64_t> n = jint(s, "slot_number");
      const std::string absent = id_text(jget(s, "absent_id")), pick = id_text(jget(s, "player_id"));
      // Entries from ORREL's eleven were made first and win: one from the plan is added only if
      // its slot and its absent player are both new.
      if (!n || absent.empty() || listed.contains(absent) || by_slot.contains(*n)) continue;
      Json position = nullptr;
      for (const Json& d : depth)
        if (jint(d, "slot_number") == n) position = jget(d, "position");
      // Each named as the roster names him.
      const PlayerInfo* out = known(absent);
      const PlayerInfo* in_his_place = known(pick);
      Json stand = nullptr;
      if (!pick.empty()) {
        const std::string name = in_his_place ? in_his_place->name : jstr_or(s, "name", "");
        stand = Json{{"player_id", in_his_place ? jget(*in_his_place->rec, "player_id") : jget(s, "player_id")},
                     {"name", name},
                     {"source", call_names(call, name) ? "coach's call" : "stand-in"}};
        if (jget(s, "reason").is_string()) stand["reason"] = s["reason"];
      }
      by_slot[*n] = Json{{"slot_number", *n}, {"position", std::move(position)},
                         {"player_id", out ? jget(*out->rec, "player_id") : jget(s, "absent_id")},
                         {"name", out ? Json(out->name) : jget(s, "absent")}, {"stand_in", std::move(stand)}};
    }
    for (auto& [n, e] : by_slot) absent_starters.push_back(std::move(e));
  }
  // Reads the finished best eleven, so it has to run before that list is moved into the report.
  Json upgrades = _role_upgrades(best_xi, orrel);

  Json data_gaps = Json::array();
  if (tactic.is_null()) data_gaps.push_back("No team-slot-0 tactic available");
  bool pool_entries = false, pool_ca = false;
  // Goes through every position group of the managed league to see whether there are any entries,
  // and whether any of them has a CA.
  if (league_pools && league_pools->is_object())
    for (auto it = league_pools->begin(); it != league_pools->end(); ++it)
      for (const Json& e : *it) {
        pool_entries = true;
        pool_ca = pool_ca || jnum(e, "ca").has_value();
      }
  // This gap and the next exclude each other: entries without any CA, or no entries at all.
  if (pool_entries && !pool_ca) data_gaps.push_back("League starter benchmark pools exist, but CA values are unavailable");
  if (!pool_entries) data_gaps.push_back("League starter benchmark unavailable");

  Json tactic_roles = Json::array();
  if (tactic_slots.is_array())
    for (const Json& ts : tactic_slots) {
      // A slot with neither an in-possession nor an out-of-possession role name has nothing to
      // show here.
      if (!truthy(jget(ts, "ip_role_name")) && !truthy(jget(ts, "oop_role_name"))) continue;
      Json r = Json::object();
      for (const char* k : {"slot_number", "position_label", "ip_role_name", "oop_role_name", "ip_role_link_status",
                            "oop_role_link_status"})
        r[k] = jget(ts, k);
      r["role_names_status"] = jstr_or(ts, "role_names_status", kUnavailable);
      const Json& codes = jget(ts, "in_possession_position_codes");
      r["in_possession_position_codes"] = codes.is_null() ? Json::array() : codes;
      tactic_roles.push_back(std::move(r));
    }

  Json report = Json::object();
  reserve_members(report, 48);
  report["product"] = "ORREL";
  report["role_upgrades"] = std::move(upgrades);
  report["source_status"] = "experimental_reader; per-field evidence shown";
  report["role_fit"] =
      "role_profile: each slot's IP and OOP role scored with ROLE_ATTRIBUTE_PROFILE v1 (core 75% / supporting 25%) "
      "where a profile matches; position-group template otherwise";
  report["attribute_fit_status"] = "template";
  report["tactic"] = jget(tactic, "name");
  report["tactic_status"] = tactic.is_null() ? "unavailable" : "save_consistent";
  report["game_date"] = game_date ? Json(game_date->iso()) : Json(nullptr);
  // The match the absences are for: the reports read who misses it from the report alone.
  report["next_match_date"] = away.match_date.empty() ? Json(nullptr) : Json(away.match_date);
  report["tactic_roles"] = std::move(tactic_roles);
  report["assignment_method"] = method;
  report["analysis_mode"] = mode;
  report["assignment_metrics"] = std::move(metrics_json);
  Json reduced = Json::array();
  if (mode == realism::REALISM)
    for (const char* t : kReducedByRealism) reduced.push_back(t);
  report["reduced_by_realism"] = std::move(reduced);
  report["squad_balance"] = balance;
  report["best_xi"] = std::move(best_xi);
  // The next match's eleven by player id, as the plan names it slot by slot.
  {
    Json eleven = Json::array();
    // Looks for each named man among the options of his own slot. A slot without a name, or whose
    // man is not among its options, is left out, so the list can hold fewer than eleven.
    for (size_t i = 0; i < work.size(); ++i) {
      const std::optional<int64_t> n = jint(depth[i], "slot_number");
      const Json& named = n ? jget(jget(call, "starters"), std::to_string(*n)) : Json();
      if (!named.is_string()) continue;
      for (const auto& o : work[i].options)
        if (o.player->name == named.get<std::string>()) {
          eleven.push_back(jget(*o.player->rec, "player_id"));
          break;
        }
    }
    report["next_match_eleven"] = std::move(eleven);
  }
  report["second_xi"] = std::move(second_xi);
  // Moves the chart away: from here on neither `depth` nor the reference to it in `in` may be
  // read. The loop above that still needs the slot numbers must stay before this line.
  report["depth_chart"] = std::move(depth);
  report["gaps"] = std::move(gaps);
  report["weak_positions"] = std::move(weak);
  report["injury_impact"] = injury.single;
  report["absent_starters"] = std::move(absent_starters);
  // Ours at another of the club's sides (reserves, U19), by the side's name: the report's lists name them so.
  Json sides = Json::object();
  // By player id. Left out are players on loan, first-team players, those without a team slot and
  // those whose side has no name.
  for (const PlayerInfo& p : players) {
    const std::string slot = id_text(jget(*p.rec, "team_slot"));
    const Json& side = jget(*p.rec, "current_club");
    if (!p.loaned_out && !slot.empty() && slot != "0" && side.is_string() && !side.get<std::string>().empty())
      sides[p.id] = side;
  }
  report["player_sides"] = std::move(sides);
  report["double_absence_impact"] = injury.doubles;
  report["irreplaceable_player_ids"] = injury.irreplaceable;
  report["registration_solve"] = registration_solve;
  report["thresholds"] = thresholds.is_null() ? Json::object() : thresholds;
  report["retraining_candidates"] = retraining;
  report["league_reality_check"] = reality;
  report["succession"] = std::move(succession);
  report["loan_advice"] = std::move(loan_advice);
  report["data_gaps"] = std::move(data_gaps);
  std::vector<std::string> used;
  // The fields that count as used are named in analytical mode only; in any other mode the tag is
  // made from an empty list.
  if (mode == realism::ANALYTICAL) used = {"ca", "potential", "injury_proneness"};
  Json tagged = realism::tag(Json::object(), used);
  // Merged in last, so a key of the tag that the report already has takes the tag's value.
  for (auto it = tagged.begin(); it != tagged.end(); ++it) report[it.key()] = std::move(it.value());
  // The last change to the State. After this it is shared read-only, and the lists left empty are
  // made from it on demand.
  st->report = std::move(report);
  return SquadReport(std::move(st));
}

Json analyze_squad(const std::optional<fs::path>& data_dir, const AnalyzeOptions& options) {
  // Makes every option record of every slot at once. For a large squad that only has to be
  // written, the report object's write() avoids holding them all.
  return analyze_squad_report(data_dir, options).to_json();
}

namespace testing {
// Empties the two league-wide caches and their counts; the parsed squad, tactic and context files
// stay in their own store.
void clear_caches() {
  benchmark_cache().clear();
  reality_cache().clear();
}
CacheFills cache_fills() { return {benchmark_cache().fills(), reality_cache().fills()}; }
}  // namespace testing

}  // namespace fmk::squad
