/*
 * Builds what a role search needs from a run directory and hands it to `search` or `search_lean`.
 * Data flows one way: `reads_of` decides which columns and rows to read, `_load_rows` fetches them
 * through the table cache, `prepare` picks the basis and the universe, and `run_impl` adds the
 * realism settings, tactic and own players, then completes the report. Rows point into their
 * table, so the table has to stay alive as long as any row list made from it. `preload` takes the
 * same route through `reads_of`, which is what lets a later run find its tables cached. The preset
 * functions at the end stand apart and turn saved requests or tactic slots into position and role
 * pairs.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/core_pools.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/table_cache.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/tactic_usage.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/leagues.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/recruitment/role_search.hpp"

namespace fmk::recruitment {

namespace fs = std::filesystem;

// ---- Table cache ---------------------------------------------------------------------------------

namespace {

// Passes the core and supporting attribute names through `_attr_key`, so they come out as table
// column keys. A list that is missing or not an array adds nothing.
void add_profile_columns(const Json& profile, const std::function<void(std::string)>& add) {
  for (const char* list : {"core", "supporting"})
    if (const Json& names = jget(profile, list); names.is_array())
      for (const Json& name : names) add(_attr_key(name.is_string() ? name.get<std::string>() : value_text(name)));
}

}  // namespace

// Order matters here, not just content: `_load_rows` builds its cache key from this list in
// sequence, so the same columns in another order would count as a different table. The fixed
// columns come first, then those of the roles, then `extra`.
std::vector<std::string> search_columns(const std::vector<std::string>& extra,
                                        const std::vector<std::string>* roles) {
  std::vector<std::string> out = {"player_id", "name",     "club",          "league",   "competition", "age",
                                  "position",  "minutes",  "wage",          "transfer_value", "contract_years",
                                  "club_reputation", "team_slot", "league_id", "competition_id", "gender"};
  std::unordered_set<std::string> seen(out.begin(), out.end());
  auto add = [&](std::string name) {
    // The name is copied into `seen` first and moved only when it is new, so each column appears
    // once, at its first position.
    if (seen.insert(name).second) out.push_back(std::move(name));
  };
  if (roles) {
    // The columns each named role's model reads, found as the model finds its profile and metrics.
    for (const std::string& role : *roles) {
      const Json* profile = diagnosis::find_profile(role, "IP");
      if (profile) add_profile_columns(*profile, add);
      std::vector<std::string> metrics = diagnosis::role_output_metrics(role);
      // A role without metrics under its own name gets a second try under the profile's
      // `fm27_name_en`; without it those metric columns would be left out of the table.
      if (metrics.empty() && profile)
        if (auto fm27 = jstr(*profile, "fm27_name_en")) metrics = diagnosis::role_output_metrics(*fm27);
      for (std::string& metric : metrics) add(std::move(metric));
    }
  } else {
    // Any role's model may be built, so every role's attributes and metrics.
    for (const Json& profile : knowledge::role_attribute_profile()) add_profile_columns(profile, add);
    for (const Json& entry : knowledge::role_metrics())
      if (const Json& metrics = jget(entry, "metrics"); metrics.is_array())
        for (const Json& metric : metrics) add(metric.is_string() ? metric.get<std::string>() : value_text(metric));
  }
  // An extra that is already listed changes nothing, so a filter on an attribute some role uses
  // still shares the ordinary cached table.
  for (const std::string& name : extra) add(name);
  return out;
}

namespace {

void require_file(const fs::path& path) {
  // Checked before the cache is asked, so a missing file raises this error whatever the cache
  // holds.
  if (!file_identity(path))
    throw FileNotFoundError("No such file or directory: " + py_repr(path.string()));
}

}  // namespace

std::shared_ptr<const CompactTable> _load_rows(const fs::path& path, const std::vector<std::string>& extra,
                                               const CsvRowFilter* rows, const std::vector<std::string>* roles) {
  require_file(path);
  // Keyed by the columns kept: another reader of the same file (or a search asking for one more
  // column) gets a table of its own.
  const std::vector<std::string> columns = search_columns(extra, roles);
  // The cache key spells out everything that shapes the table. Columns are added as "\n" plus the
  // name, filter keys as "\n=" plus the column with each value after a 0x1f character: `league_id`
  // with values 12 and 30 adds "\n=league_id\x1f12\x1f30". Leaving any part out would let one
  // search receive a table cut for another.
  std::string kind = "role_search_rows";
  for (const std::string& c : columns) kind += "\n" + c;
  if (rows)
    for (const CsvRowFilter::Key& key : rows->any_of) {
      kind += (key.blank ? "\n=blank:" : "\n=") + key.column;
      for (const std::string& value : key.values) kind += '\x1f' + value;
    }
  // The loader holds `columns` and `rows` by reference, so it must not be run after this call
  // returns.
  return cached_table(path, kind, [&](const fs::path& p) { return read_csv_columns(p, columns, CsvCells::TextAlways, rows); });
}

void _clear_rows_cache() { clear_table_cache(); }

// ---- Basis and universe ------------------------------------------------------------------------

std::pair<std::string, std::string> choose_basis(const Rows& /*all_rows*/, const Rows& universe,
                                                 std::string_view position, std::string_view requested,
                                                 bool pool_exists, const Json& p) {
  // An explicit request for attributes is honoured only when the pool file exists; otherwise the
  // search falls back to the full basis and the reason says so.
  if (requested == "attributes") {
    if (pool_exists) return {"attributes", "chosen"};
    return {"full", "attribute pool unavailable; Reload save to build it"};
  }
  // Past this point the pool exists and the request is "auto", or any other text, which is treated
  // the same way.
  if (requested == "full" || !pool_exists)
    return {"full", requested == "full" ? "chosen" : "attribute pool unavailable"};
  const std::string code = normalize_position_code(position);
  const double min_minutes = param(p, "peer_min_minutes");
  // Counts the rows of the universe that list the position and reach the minimum minutes. Missing
  // or unreadable minutes count as 0.
  long long peers = 0;
  for (const PlayerRow& row : universe)
    if (lists_position(row, code) && _float(row.cell("minutes")).value_or(0.0) >= min_minutes) ++peers;
  // The threshold defaults to 30 when the parameter is absent, while `peer_min_minutes` has no
  // default and raises KeyError. The comparison below is strict: with 30, a count of 29 gives
  // attributes and a count of 30 gives full.
  const double threshold = jfind(p, "attribute_only_below_peers") ? param(p, "attribute_only_below_peers") : 30.0;
  const std::string minutes_text = std::to_string(static_cast<long long>(std::trunc(min_minutes)));
  if (static_cast<double>(peers) < threshold)
    return {"attributes", "early season: only " + std::to_string(peers) + " players at " + code + " have " +
                              minutes_text + "+ minutes in these leagues"};
  return {"full", std::to_string(peers) + " players at " + code + " have " + minutes_text + "+ minutes"};
}

namespace {

// The column is chosen per table, not per row: where `league_id` exists it is used even if this
// row's cell is empty, and `competition_id` is read only in tables without it.
std::string league_id_text(const PlayerRow& row) {
  const int col = row.table->column_index("league_id");
  return row.text(col >= 0 ? "league_id" : "competition_id");
}

}  // namespace

namespace {

// Whether the pool is widened by first-team players of clubs without a league table: every men's
// pool, and a top-N pool that found fewer than N leagues.
bool may_add_clubs_without_league_table(const Json& hierarchy, std::string_view pool, size_t selected) {
  // For a TOP_ pool the limit comes from the hierarchy's own `preset_limits`, then from the
  // built-in ones. With a limit of 15, 12 selected leagues widen the pool and 15 do not. An
  // unknown or unreadable limit also widens it.
  const std::string name(pool);
  if (name.rfind("TOP_", 0) == 0) {
    const Json* limits = jfind(hierarchy, "preset_limits");
    const Json* entry = limits ? jfind(*limits, name) : nullptr;
    if (!entry) entry = jfind(leagues::PRESET_LIMITS(), name);
    const auto wanted = entry ? _float(unwrap_value(*entry)) : std::nullopt;
    return !(wanted && static_cast<double>(selected) >= *wanted);
  }
  return name == "ALL_MEN";
}

}  // namespace

// `rows_needed` relies on the same test as the first line here: it filters the read only when this
// function would return nothing. The two must stay in step, or the players sought here would
// already have been dropped while reading the file.
Rows _clubs_without_league_table(const Rows& men, const Json& hierarchy, std::string_view pool,
                                 const std::vector<Json>& selected) {
  if (!may_add_clubs_without_league_table(hierarchy, pool, selected.size())) return {};
  // Holds every league of the hierarchy, not only the selected ones, so a player of a known but
  // unselected league is not brought in by this route.
  std::unordered_set<std::string> known;
  for (const Json& league : jget(hierarchy, "leagues")) known.insert(value_text(jget(league, "competition_id")));
  Rows out;
  for (const PlayerRow& row : men) {
    if (known.count(league_id_text(row))) continue;
    // An empty slot or "0" counts as the first team; rows with any other slot are skipped.
    const std::string slot = row.text("team_slot");
    if (!slot.empty() && slot != "0") continue;
    // Players without a club are left out here; `prepare` adds free agents separately for contract
    // searches.
    if (strip(row.text("club")).empty()) continue;
    out.push_back(row);
  }
  return out;
}

namespace {

// The three row lists point into one table and are valid only while it lives. `all` has every row
// read, `men` the men's rows, and `universe` starts as the men of the selected leagues and may
// grow in `prepare`.
struct Universe {
  Rows all, men, universe;
  std::vector<Json> selection;
};

Universe universe_of(const CompactTable& table, const Json& hierarchy, const std::string& pool) {
  Universe u;
  u.all = rows_of(table);
  const leagues::MensRows men = leagues::filter_mens_rows(table);
  // One flag per table row, so the league selection, which is made over the whole table, can be
  // cut down to men without searching a list for each row.
  std::vector<char> is_man(table.size(), 0);
  for (size_t r : men.rows) {
    is_man[r] = 1;
    u.men.push_back(u.all[r]);
  }
  leagues::SelectedRows selected = leagues::filter_rows(table, hierarchy, pool);
  for (size_t r : selected.rows)
    if (is_man[r]) u.universe.push_back(u.all[r]);
  u.selection = std::move(selected.selection);
  return u;
}

// The rows a search reads when it needs neither the clubs without a league table nor every men's
// player: those of the selected leagues, of the managed club and, for a contract search, of no club
// (a row of both kinds of league column is kept when either names a selected league; the universe is
// chosen again from what is kept).
// Nothing when it may need other rows, or when what decides it cannot be read: the search's own
// reads then fail as they always did.
std::optional<CsvRowFilter> rows_needed(const fs::path& run_dir, const std::string& pool, const RunRequest& request,
                                        bool pool_exists) {
  try {
    const std::shared_ptr<const Json> hierarchy = leagues::load_hierarchy(leagues::hierarchy_path(run_dir));
    // With no leagues known, `prepare` may fall back to every men's player, so no row can be left
    // out.
    if (jget(*hierarchy, "leagues").empty()) return std::nullopt;
    const std::vector<Json> selection = leagues::select_leagues(*hierarchy, pool);
    if (may_add_clubs_without_league_table(*hierarchy, pool, selection.size())) return std::nullopt;
    std::vector<std::string> ids;
    for (const Json& league : selection) {
      const Json* id = jfind(league, "competition_id");
      ids.push_back(value_text(id ? *id : Json()));
      if (ids.back().empty()) return std::nullopt;  // an empty cell would match it
    }
    CsvRowFilter rows;
    // A row is kept when any one key matches, so the ids are listed under both possible league
    // columns.
    rows.any_of = {{"league_id", ids}, {"competition_id", ids}};
    // A contract search on the attribute pool adds the free agents (no club) of every league.
    CsvRowFilter::Key club{"club", {}, request.filters.contract && pool_exists};
    // The managed club's rows are kept by name as well, because the club may play outside the
    // selected leagues, and its players would otherwise be missing from the rows given to the
    // search.
    if (probe_regular_file(run_dir / "save_context.json"))
      if (const auto name = jstr(load_json_file(run_dir / "save_context.json"), "managed_club_name"); name && !name->empty())
        club.values.push_back(*name);
    // A key with neither blank nor values would select nothing, so it is left out.
    if (club.blank || !club.values.empty()) rows.any_of.push_back(std::move(club));
    return rows;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The tables a search reads: only the columns it uses, and those a filter or the sort names, of the
// rows it needs.
struct Reads {
  fs::path imported, players_pool;
  std::vector<std::string> extra;
  bool pool_exists = false;
  // A contract search on the attribute pool rates the pool whatever the season table holds: that
  // table is then only required to be there.
  bool contract_pool = false;
  // Empty means every row is read.
  std::optional<CsvRowFilter> rows;
  // The pointer refers to this object's own `rows`, so take it only once the `Reads` is in its
  // final place, as `prepare` does after assigning `out.reads`.
  const CsvRowFilter* filter() const { return rows ? &*rows : nullptr; }
  // Every role's columns are kept, whatever the position: the next position or role asked of the
  // same file then finds its table read (one table a file per analysis), rather than reading the
  // file again for a few other columns.
  const std::vector<std::string>* role_names() const { return nullptr; }
  // Three states: unset when reading failed, JSON null when there is no tactics file, otherwise
  // the tactic. `run_impl` reads again only when it is unset, which is how the failure reaches the
  // caller.
  std::optional<Json> tactic;  // the played tactic as read once for the search (null when the run has none)
};

void find_tactic(Reads& r, const fs::path& run_dir) {
  try {
    Json tactic = nullptr;
    if (probe_regular_file(run_dir / "tactics.json")) tactic = diagnosis::current_tactic(run_dir).first;
    // Assigned last, so a read that throws leaves the field unset rather than null.
    r.tactic = std::move(tactic);
  } catch (const std::exception&) {
    // The search's own reads meet the same failure where they always did.
  }
}

// Collects the choices that fix the cache key. The existence of the pool has to be known before
// `rows_needed` and `contract_pool`, since both depend on it.
Reads reads_of(const fs::path& run_dir, const std::string& pool, const RunRequest& request) {
  Reads r;
  r.imported = run_dir / "imported.csv";
  r.players_pool = run_dir / "players_pool.csv";
  // Only attribute filters need columns of their own; metric filters are covered because
  // `role_names` returns null and every role's metrics are read.
  if (request.filters.attribute_min.is_object())
    for (const auto& [name, value] : request.filters.attribute_min.items()) r.extra.push_back(_attr_key(name));
  // The part after "attr:" is the attribute name, so "attr:pace" adds the column
  // `_attr_key("pace")`.
  if (request.filters.sort.rfind("attr:", 0) == 0) r.extra.push_back(_attr_key(request.filters.sort.substr(5)));
  r.pool_exists = probe_regular_file(r.players_pool);
  r.rows = rows_needed(run_dir, pool, request, r.pool_exists);
  r.contract_pool = request.filters.contract && r.pool_exists;
  find_tactic(r, run_dir);
  return r;
}

}  // namespace

void preload(const fs::path& run_dir, const RunRequest& request) {
  try {
    // The pool name is upper-cased just as `run_impl` does; the row filter, and through it the
    // cache key, is derived from it.
    const Reads r = reads_of(run_dir, to_upper(request.league_pool), request);
    if (!r.contract_pool) _load_rows(r.imported, r.extra, r.filter(), r.role_names());
    // The attribute pool is read ahead only when it is certain to be used. For "auto" the choice
    // depends on counting peers, so a run that settles on attributes reads the pool itself.
    if (r.contract_pool || (r.pool_exists && request.basis == "attributes"))
      _load_rows(r.players_pool, r.extra, r.filter(), r.role_names());
  } catch (const std::exception&) {
    // run() meets the same failure where it always did.
  }
}

namespace {

// What a search reads and the universe it rates against, before any role is rated.
struct Prepared {
  Reads reads;
  // Keeps alive the rows held in `u`; whoever takes rows out of this struct must take the table
  // too.
  std::shared_ptr<const CompactTable> table;
  Json context = Json::object();
  std::shared_ptr<const Json> hierarchy;
  Universe u;
  // These two defaults are the answer for a contract search on the attribute pool, which skips
  // `choose_basis`; in other searches both are overwritten.
  std::string basis = "attributes";
  std::string reason = "contract search: every player in the save with attributes, rated on attributes";
  Json league_note = nullptr;
};

// The steps build on each other: the basis decides which table is read, the table decides the
// rows, and only then is the universe widened. Each later step looks at what the earlier ones left
// in `u.universe`.
Prepared prepare(const fs::path& run_dir, const RunRequest& request, const std::string& pool) {
  Prepared out;
  // 1.
  out.reads = reads_of(run_dir, pool, request);
  const Reads& reads = out.reads;
  const fs::path& imported = reads.imported;
  const fs::path& players_pool = reads.players_pool;
  const std::vector<std::string>& extra = reads.extra;
  const bool pool_exists = reads.pool_exists;
  const CsvRowFilter* filter = reads.filter();
  const bool contract_pool = reads.contract_pool;
  std::shared_ptr<const CompactTable>& table = out.table;
  const std::vector<std::string>* roles = reads.role_names();
  // A contract search on the pool does not read the season table but still fails when it is
  // missing, like the other searches.
  if (!contract_pool) table = _load_rows(imported, extra, filter, roles);
  else require_file(imported);
  if (probe_regular_file(run_dir / "save_context.json")) out.context = load_json_file(run_dir / "save_context.json");
  out.hierarchy = leagues::load_hierarchy(leagues::hierarchy_path(run_dir));
  const Json& hierarchy = *out.hierarchy;
  const Json p = params();
  // 2-3.
  Universe& u = out.u;
  std::string& basis = out.basis;
  if (!contract_pool) {
    u = universe_of(*table, hierarchy, pool);
    std::tie(basis, out.reason) = choose_basis(u.all, u.universe, request.position, request.basis, pool_exists, p);
  }
  // 4.
  if (basis == "attributes") {
    // Replacing the table drops this function's hold on the season table, so the rows in `u` must
    // be rebuilt at once. For a contract search this is the first table read.
    table = _load_rows(players_pool, extra, filter, roles);
    u = universe_of(*table, hierarchy, pool);
  }
  // 5.
  Json& league_note = out.league_note;
  if (!jget(hierarchy, "leagues").empty()) {
    const Rows extra_rows = _clubs_without_league_table(u.men, hierarchy, pool, u.selection);
    if (!extra_rows.empty()) {
      // Counts distinct club names for the note, since many of the added rows share a club.
      std::set<std::string> clubs;
      for (const PlayerRow& row : extra_rows) clubs.insert(row.text("club"));
      u.universe.insert(u.universe.end(), extra_rows.begin(), extra_rows.end());
      const std::string count = std::to_string(u.selection.size());
      std::string scope = count + " leagues";
      // For pool "TOP_15" with 12 leagues found, this reads "12 of the top 15 leagues".
      if (pool.rfind("TOP_", 0) == 0) scope = count + " of the top " + pool.substr(4) + " leagues";
      league_note = "This save has league tables for " + scope + ", so first-team players at " +
                    std::to_string(clubs.size()) +
                    " clubs without a league table are searched too; moves above your club's level are still hidden.";
    }
  }
  // 6.
  if (request.filters.contract && basis == "attributes") {
    // Insertion both tests and records the id, so a free agent already in the universe, or listed
    // twice, is added only once.
    std::unordered_set<std::string> present;
    for (const PlayerRow& row : u.universe) present.insert(row.text("player_id"));
    for (const PlayerRow& row : u.men)
      if (is_free_agent(row) && present.insert(row.text("player_id")).second) u.universe.push_back(row);
  }
  // 7.
  if (u.universe.empty() && jget(hierarchy, "leagues").empty()) {
    u.universe = u.men;
    // Cleared so that the report lists no leagues for a search over every club.
    u.selection.clear();
    league_note =
        "League tables are not in the save yet (season start), so every club is searched; moves above your club's "
        "level are hidden.";
  }
  return out;
}

// Shared body of `run` and `run_lean`; `lean` changes only which search is called and whether a
// record builder comes back.
LeanReport run_impl(const fs::path& run_dir, const RunRequest& request, bool lean) {
  const std::string pool = to_upper(request.league_pool);
  Prepared prepared = prepare(run_dir, request, pool);
  const Reads& reads = prepared.reads;
  const fs::path& imported = reads.imported;
  const fs::path& players_pool = reads.players_pool;
  std::shared_ptr<const CompactTable> table = prepared.table;
  Json& context = prepared.context;
  Universe& u = prepared.u;
  const std::string& basis = prepared.basis;
  const std::string& reason = prepared.reason;
  Json& league_note = prepared.league_note;
  const Json p = params();
  // 8-9.
  const Json realism_cfg = load_json_file(paths::project_root() / "config" / "kestry_realism.json");
  Json tactic = nullptr;
  if (reads.tactic) tactic = *reads.tactic;
  else if (probe_regular_file(run_dir / "tactics.json")) tactic = diagnosis::current_tactic(run_dir).first;
  // 10.
  SearchRequest search_request;
  search_request.position = request.position;
  search_request.role = request.role;
  search_request.context = &context;
  search_request.universe = &u.universe;
  search_request.realism_cfg = &realism_cfg;
  search_request.p = &p;
  search_request.tactic = tactic.is_null() ? nullptr : &tactic;
  search_request.attribute_only = basis == "attributes";
  search_request.filters = request.filters;
  const core::OwnPlayers own = core::own_players(run_dir);
  search_request.own_ids = &own.ids;
  // Passing the table lets the role models built for this search be kept and reused by later ones.
  search_request.table = table;
  // `u.all` is passed as the rows and `u.universe` as peers and candidates, so a player of the
  // managed club outside the chosen leagues can still be found among the rows.
  LeanReport out = lean ? search_lean(u.all, search_request) : LeanReport{search(u.all, search_request), nullptr};
  Json& report = out.report;
  report["basis_reason"] = reason;
  report["league_note"] = league_note;
  report["basis_requested"] = request.basis;
  report["league_pool"] = pool;
  Json names = Json::array();
  for (const Json& league : u.selection) names.push_back(jget(league, "name"));
  report["leagues"] = std::move(names);
  // Names the file behind the basis actually used, which for an "auto" request may be either one.
  report["source"] = (basis == "attributes" ? players_pool : imported).string();
  // Null for a full report. Otherwise the builder is wrapped in a closure holding its own share of
  // the table, since the local one ends with this function.
  if (out.record)  // the rows a record reads live in the table
    out.record = [table, record = std::move(out.record)](size_t i) { return record(i); };
  return out;
}

}  // namespace

Json run(const fs::path& run_dir, const RunRequest& request) { return run_impl(run_dir, request, false).report; }

LeanReport run_lean(const fs::path& run_dir, const RunRequest& request) { return run_impl(run_dir, request, true); }

// The request keeps the default "auto" basis and no filters, so this never takes the contract
// route; the role stays empty because `prepare` does not use it.
SearchUniverse search_universe(const fs::path& run_dir, const std::string& position, const std::string& league_pool) {
  RunRequest request;
  request.position = position;
  request.league_pool = league_pool;
  Prepared prepared = prepare(run_dir, request, to_upper(league_pool));
  SearchUniverse out;
  // Moving the shared pointer leaves the table where it is in memory, so the rows moved next still
  // point to valid data.
  out.table = std::move(prepared.table);
  out.universe = std::move(prepared.u.universe);
  out.attribute_only = prepared.basis == "attributes";
  out.league_pool = to_upper(league_pool);
  out.leagues = prepared.u.selection.size();
  return out;
}

// ---- Presets -----------------------------------------------------------------------------------

std::vector<Json> weak_position_presets(const Json* requests, const Json* p) {
  std::vector<Json> out;
  if (!requests) return out;
  // Holds the parameters when the caller gave none, so that `params_ref` has something lasting to
  // refer to; it is built once, not for each item.
  const Json own = p ? Json() : params();
  const Json& params_ref = p ? *p : own;
  std::set<std::pair<std::string, std::string>> taken;
  const Json& items = jget(*requests, "items");
  if (!items.is_array()) return out;
  for (const Json& item : items) {
    const std::string position = normalize_position_code(jget(item, "slot"));
    const auto role = diagnosis::english_role_name(jget(item, "role_ip"));
    if (position.empty() || !role) continue;
    // `search` raises ValueError for a role not eligible at its position, so such a pair is never
    // offered as a preset.
    const auto eligible = eligible_roles(position, &params_ref);
    if (std::find(eligible.begin(), eligible.end(), *role) == eligible.end()) continue;
    // The first item for a position and role wins; a later duplicate is dropped along with its id
    // and reason.
    if (!taken.insert({position, *role}).second) continue;
    std::vector<std::string> reasons;
    const Json& reason = jget(item, "reason");
    if (reason.is_array())
      for (const Json& r : reason) reasons.push_back(r.is_string() ? r.get<std::string>() : value_text(r));
    // Several reasons are joined with "; ", and none at all gives null rather than an empty text.
    out.push_back({{"id", jget(item, "id")},
                   {"position", position},
                   {"role", *role},
                   {"reason", reasons.empty() ? Json(nullptr) : Json(join(reasons, "; "))},
                   {"source", "ORREL search_requests.json"}});
  }
  return out;
}

std::vector<Json> tactic_slot_presets(const Json* tactic, const Json* p) {
  std::vector<Json> out;
  if (!tactic || tactic->is_null()) return out;
  const Json own = p ? Json() : params();
  const Json& params_ref = p ? *p : own;
  std::set<std::pair<std::string, std::string>> taken;
  const Json& slots = jget(*tactic, "slots");
  if (!slots.is_array()) return out;
  for (const Json& slot : slots) {
    const auto role = diagnosis::english_role_name(jget(slot, "ip_role_name"));
    if (!role) continue;
    std::optional<std::string> position;
    // A slot may carry several codes. The first one at which the role is eligible is taken, and a
    // slot with no such code gives no preset.
    for (const std::string& code : _slot_ip_codes(slot)) {
      const auto eligible = eligible_roles(code, &params_ref);
      if (std::find(eligible.begin(), eligible.end(), *role) != eligible.end()) {
        position = code;
        break;
      }
    }
    // The missing position is tested first, since the insertion reads its value. Two slots with
    // the same position and role give one preset, carrying the duty and number of the first.
    if (!position || !taken.insert({*position, *role}).second) continue;
    out.push_back({{"position", *position},
                   {"role", *role},
                   {"duty", jget(slot, "ip_duty")},
                   {"slot", jget(slot, "slot_number")},
                   {"source", "tactics.json (played tactic)"}});
  }
  return out;
}

}  // namespace fmk::recruitment
