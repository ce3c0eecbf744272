#pragma once
// The player search by position and in-possession role: role models (attribute score, shrunk per-90
// percentiles among same-position peers, player quality), budget fit, squad impact and best-eleven
// gain against the managed club, the ranked search, and its runner over a run directory. Every
// figure is an internal, experimental estimate; nothing is random and every loop over players runs
// in a fixed order. Rows are the cells of a parsed player table (text cells read with `_float`).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"
#include "fm_kestry/diagnosis/role_fit.hpp"

namespace fmk::recruitment {

// One row of a player table. The table must outlive the row.
struct PlayerRow {
  const CompactTable* table = nullptr;
  size_t index = 0;

  CellView cell(std::string_view column) const { return table->at(index, column); }
  // The cell as text: texts as they are, numbers as Python's str gives them, null as "".
  std::string text(std::string_view column) const;
};
using Rows = std::vector<PlayerRow>;
Rows rows_of(const CompactTable& table);

// ---- Role models -------------------------------------------------------------------------------

using adapters::normalize_position_code;
using diagnosis::_attr_key;

// The search parameters: every `parameters` value of kestry_role_search.json, `pitch`, `limits`,
// and `ip_position_groups` / `lower_is_better_metrics` of vantor_role_fit.json. A new map per call.
Json params();
// The pitch's codes, line by line (parameters read afresh when not given).
std::vector<std::string> pitch_positions(const Json* p = nullptr);
// The in-possession role names playable at a position, in catalogue order, each once.
std::vector<std::string> eligible_roles(std::string_view position, const Json* p = nullptr);
// The normalised codes of the row's `position` text ("," read as "/").
std::set<std::string> positions_of(const PlayerRow& row);
std::set<std::string> positions_of(std::string_view position_text);
// The same, shared and read-only (parsed once per position text and thread), for the loops over a universe.
const std::set<std::string>& _row_positions(const PlayerRow& row);
bool lists_position(const PlayerRow& row, const std::string& code);
// A finite number, or nothing (unparsable text, null, NaN, infinities).
std::optional<double> _float(const CellView& value);
std::optional<double> _float(const Json& value);
// Mid-rank percentile of a value in an ascending pool, half-to-even to one decimal (two binary
// searches); nothing for a missing value or an empty pool.
std::optional<double> _percentile(std::optional<double> value, const std::vector<double>& pool);
// HIGH, MEDIUM or LOW from the minutes played.
std::string _confidence(std::optional<double> minutes, const Json& p);
// A parameter's number; KeyError when it is missing.
double param(const Json& p, std::string_view key);

// One role at one position rated against one universe. Pools are sorted once at construction, so
// scoring a row costs one binary search per metric.
class RoleModel {
 public:
  struct MetricPool {
    std::string metric;
    std::optional<double> base;  // median of the peers' raw values
    std::vector<double> pool;    // peers' shrunk values, ascending
    bool lower_is_better = false;
  };
  struct MetricDetail {
    std::optional<double> per90, percentile;
    size_t pool = 0;
  };
  struct Numbers {
    std::optional<double> attribute_score, performance_score, player_quality;
    std::vector<MetricDetail> metrics;  // in model metric order
  };

  RoleModel(std::string_view position, std::string role, const Rows& universe, const Json& p);

  std::optional<double> _shrink(std::optional<double> value, std::optional<double> minutes,
                                std::optional<double> base) const;
  Numbers numbers(const PlayerRow& row) const;
  // RoleScore: attribute_score, performance_score, player_quality, role_metrics.
  Json score(const PlayerRow& row) const;
  Json score(const Numbers& numbers) const;  // the RoleScore of numbers this model gave
  // KeyAttribute list: the profile's core attributes, highest value first.
  Json key_attributes(const PlayerRow& row) const;
  std::optional<double> attribute_score(const PlayerRow& row) const;

  std::string position;
  std::string role;
  Json p;
  const Json* profile = nullptr;  // shipped configuration, alive for the process
  std::vector<std::string> metrics;
  double k = 0;
  size_t peer_count = 0;
  std::vector<MetricPool> pools;  // in metric order

 private:
  std::vector<std::string> core_keys_, supporting_keys_, core_names_;
  size_t min_peers_ = 0, min_output_metrics_ = 0;
  bool attribute_only_ = false;
};

// The model of a role at a position over a universe of rows of `table`, kept between searches while
// the table lives (the table cache holds it): the same position, role, parameters and peers (the rows
// listing the position with enough minutes, in any order, whatever else the universe holds) give the
// same model without reading the rows again, and a request for a model being built waits for it. A
// failed build is not kept. Built afresh when no table is named or a row reads another table.
std::shared_ptr<const RoleModel> shared_role_model(std::string_view position, const std::string& role,
                                                   const Rows& universe, const Json& p,
                                                   const std::shared_ptr<const CompactTable>& table);

// ---- Budget, squad impact, best eleven ---------------------------------------------------------

inline constexpr const char* SQUAD_CLASSES[] = {"WOULD_START", "ROTATION", "DEPTH", "NO_INCUMBENT", "NOT_EVALUABLE"};

// BudgetFit: fee_eur, fee_basis, wage_weekly_eur, financial_fit, checks.
Json _budget(const PlayerRow& row, const Json& context, const Json& p);
// Its fee_eur as a number and its financial_fit, without the rest: what a search filters on.
std::pair<std::optional<double>, std::string> _fee_and_fit(const PlayerRow& row, const Json& context, const Json& p);
// SquadIncumbent list of the squad rows at the model's position, best quality first.
std::vector<Json> squad_baseline(const RoleModel& model, const Rows& squad);
// SquadImpact of a candidate quality against incumbents ordered best first.
Json squad_impact(std::optional<double> quality, const std::vector<Json>& incumbents, const Json& p);

struct TacticSlot {
  long long slot = 0;
  std::string position;
  std::string role;
};
std::vector<TacticSlot> tactic_slots(const Json& tactic);
// A saved slot's normalised in-possession codes, without empty codes and codes beginning with UNKNOWN.
std::vector<std::string> _slot_ip_codes(const Json& slot);

// The club's best eleven for one tactic, by maximum-weight assignment on role player quality. The
// (player id, slot) weight cache fills once for the squad and serves the baseline and every
// candidate's solve.
class XiModel {
 public:
  // The slots' models come from shared_role_model when `table` (that the universe reads) is given.
  XiModel(std::vector<TacticSlot> slots, Rows squad, const Rows& universe, const Json& p,
          const std::shared_ptr<const CompactTable>& table = nullptr);

  std::optional<double> weight(size_t slot_index, const PlayerRow& row);
  // {total, filled, lineup}
  Json _solve(const Rows& players);
  // XiGain of a candidate appended to the squad.
  Json gain(const PlayerRow& candidate);

  std::vector<TacticSlot> slots;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const RoleModel>> models;
  Rows squad;
  Json baseline;
  size_t solves = 0;  // solver runs, baseline included

 private:
  using CacheEntry = std::vector<std::optional<std::optional<double>>>;  // per slot: unset, or the weight
  const RoleModel* model_of(size_t slot_index) const;
  CacheEntry& cache_entry(const std::string& id);
  std::optional<double> weight_in(CacheEntry& cached, size_t slot_index, const PlayerRow& row);
  struct Solved {
    struct Entry {
      size_t slot, player;  // indexes into slots and the solved players
      double quality;
    };
    double total = 0;  // one decimal
    std::vector<Entry> entries;  // by ascending slot number
  };
  Solved solve_rows(const Rows& players, const std::vector<std::string>& ids, const std::vector<CacheEntry*>& cached);
  std::unordered_map<std::string, CacheEntry> cache_;  // node-based: entries never move
  std::vector<std::string> squad_ids_;
  std::vector<CacheEntry*> squad_cached_;
  std::set<std::string> slot_positions_;
};

// ---- Search ------------------------------------------------------------------------------------

// The user's filters (shared by `search` and `run`). Maps keep the caller's order.
struct SearchFilters {
  std::optional<long long> age_min, age_max;
  std::optional<double> max_fee_eur;
  bool within_budget_only = false;
  std::string sort = "player_quality";
  bool hide_unlikely = false;
  std::optional<std::string> contract;  // "6m", "12m", "free"
  Json attribute_min;                    // attribute name or key -> 1-20 minimum
  Json metric_min_pct;                   // role metric -> 0-100 minimum percentile
  std::optional<double> min_minutes;
};

struct SearchRequest {
  std::string position, role;
  const Json* context = nullptr;     // save context (empty when null)
  const Rows* universe = nullptr;    // peers and candidates
  const Json* realism_cfg = nullptr; // empty when null
  const Json* p = nullptr;           // `params()` when null
  const Json* tactic = nullptr;      // the played tactic, or null
  bool attribute_only = false;
  SearchFilters filters;
  const std::unordered_set<std::string>* own_ids = nullptr;  // our players' ids, loanees out included
  // The table the rows read, when the table cache keeps it: its role models are then kept too.
  std::shared_ptr<const CompactTable> table;
};

bool is_free_agent(const PlayerRow& row);
bool contract_matches(const PlayerRow& row, std::string_view code);
// The ranked RoleSearchReport. ValueError when the role is not eligible at the position.
Json search(const Rows& rows, const SearchRequest& request);
// The same report with lean results: each holds only player_id, name, player_quality and
// attributes (what the search modes and a lookup by player read), and `record(i)` builds the full
// record of results[i] as `search` gives it (null past the end). A page that shows a few of
// thousands of results builds only those. `record` is for one thread at a time.
struct LeanReport {
  Json report;
  std::function<Json(size_t)> record;
};
LeanReport search_lean(const Rows& rows, const SearchRequest& request);

// ---- Runner and presets ------------------------------------------------------------------------

struct RunRequest {
  std::string position, role;
  std::string league_pool = "TOP_15";
  std::string basis = "auto";
  SearchFilters filters;
};
// The search over a run directory, with the basis and league notes.
Json run(const std::filesystem::path& run_dir, const RunRequest& request);
// The same with lean results (see `search_lean`); `record` keeps what it reads alive.
LeanReport run_lean(const std::filesystem::path& run_dir, const RunRequest& request);
// The rows a search at `position` rates players against (peers and candidates of the league pool, on the
// basis "auto" chooses), as run() builds them; `table` keeps the rows alive.
struct SearchUniverse {
  std::shared_ptr<const CompactTable> table;
  Rows universe;
  bool attribute_only = false;
  std::string league_pool;
  size_t leagues = 0;  // the leagues of the pool found in the save
};
SearchUniverse search_universe(const std::filesystem::path& run_dir, const std::string& position,
                               const std::string& league_pool = "TOP_15");
// Reads ahead into the shared cache the tables run() reads for `request` (every role's columns, so
// that any position finds them); a failure is left for run() to meet.
void preload(const std::filesystem::path& run_dir, const RunRequest& request);
std::pair<std::string, std::string> choose_basis(const Rows& all_rows, const Rows& universe, std::string_view position,
                                                 std::string_view requested, bool pool_exists, const Json& p);
Rows _clubs_without_league_table(const Rows& men, const Json& hierarchy, std::string_view pool,
                                 const std::vector<Json>& selected);
std::vector<Json> weak_position_presets(const Json* requests, const Json* p = nullptr);
std::vector<Json> tactic_slot_presets(const Json* tactic, const Json* p = nullptr);

// The columns of a player table the search reads: the player's identity, club, league, contract and
// money columns, the attributes and metrics of `roles` (every role's when null), then `extra` (a
// filter's or sort's own column).
std::vector<std::string> search_columns(const std::vector<std::string>& extra = {},
                                        const std::vector<std::string>* roles = nullptr);
// The rows of a CSV table (every cell text) with only the search's columns, and only the rows `rows`
// keeps when given, from the run's cache of parsed tables (keyed by path, modification time, size,
// the columns and the rows kept); shared and read-only. FileNotFoundError when the file is missing.
std::shared_ptr<const CompactTable> _load_rows(const std::filesystem::path& path,
                                               const std::vector<std::string>& extra = {},
                                               const CsvRowFilter* rows = nullptr,
                                               const std::vector<std::string>* roles = nullptr);
void _clear_rows_cache();  // tests

}  // namespace fmk::recruitment

namespace fmk::testing {
// Called as shared_role_model starts a build it keeps, and as a request starts to wait for a build in
// flight (on the requesting threads, without the cache's lock).
struct RoleModelCacheHooks {
  std::function<void()> building, waiting;
};
void set_role_model_cache_hooks(RoleModelCacheHooks hooks);
}  // namespace fmk::testing
