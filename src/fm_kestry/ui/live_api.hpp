#pragma once
// The in-game panel's side of the dashboard: the announce file through which the panel finds the port,
// and the JSON API under /api/: short answers from the last analysis, in plain words, English or Turkish.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fm_kestry/common/csv_spans.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"
#include "fm_kestry/ui/routes.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

// TamselFM/live_api.json under LOCALAPPDATA when set and not empty, else under ~/.local/share.
fs::path announce_path();
// Writes {"port", "pid", "started", "base"} on one line; a file-system error is ignored.
void announce(int port);


namespace live {

inline constexpr int SCHEMA = 1;
inline constexpr const char* ANALYSED_FROM = "last analysis of your save";

// The answers, before the passes.
Json status(const fs::path& run_dir);
Json tactic(const fs::path& run_dir);
Json opponent(const fs::path& run_dir, long long skip = 0, const std::optional<std::string>& title = std::nullopt,
              const std::optional<std::string>& opp = std::nullopt);
Json squad(const fs::path& run_dir);
Json setpieces(const fs::path& run_dir);
Json transfer(const fs::path& run_dir);
Json staff_member(const fs::path& run_dir, const std::string& name);

// The two passes over an answer.
Json clean(const Json& answer);
Json turkish(const Json& answer);
std::string clean_text(std::string_view text);

// The save context of the run directory (an empty map when missing or unreadable).
Json save_context(const fs::path& run_dir);
// schema_version, club, game_date, analysed_from from the save context.
Json envelope(const Json& context);
// The same with `key` (the person asked for) after schema_version.
Json envelope(const Json& context, const std::string& key, const Json& value);
// The file's JSON map, or an empty map when it is missing, unreadable or not a map.
Json read_map(const fs::path& path);

// The entity of an in-game page title ("Name: Page" -> "Name"), or nothing.
std::optional<std::string> title_name(std::string_view title);
// Tactic slots in plain position names; non-texts unchanged.
Json _plain(const Json& value);
// "€1.2m" / "€950k", null for anything that is not a number.
Json _money_text(const Json& value);
// Compatibility-decomposed, combining marks removed, case-folded, trimmed.
std::string fold_name(std::string_view name);
// Blank-separated words.
std::vector<std::string> words_of(std::string_view folded);
// Two folded first names of one player where one is the other's initial ("b." or "b" and "bastian"); two
// whole names only when equal.
bool same_first_name(std::string_view a, std::string_view b);

// One player table of the run directory ("imported.csv" or "players_pool.csv") with its ids and folded
// names, parsed once per file version (path, modification time and size) and shared read-only. A missing
// file gives an empty table.
struct PlayerTable {
  std::shared_ptr<const CompactTable> table;
  std::vector<std::string> ids;           // player_id as text, per row
  std::vector<std::string> folded_names;  // fold_name of `name`, per row
  // The first row holding `player_id`, if any.
  std::optional<size_t> first_row(std::string_view player_id) const;
  // Row + 1 by the id's hash, open addressing (0: empty); built once per file version.
  std::vector<uint32_t> slots;
};
// The file's rows with only the columns a search by name reads (player_id, name, club, age, and what the
// shared index below keys besides), cached by path, modification time and size: a search never holds a
// whole table.
std::shared_ptr<const PlayerTable> player_names(const fs::path& run_dir, const std::string& file);
// A PlayerTable of rows read otherwise (not cached).
std::shared_ptr<const PlayerTable> player_table_of(CompactTable rows);
// The same file for one player's card, which reads whole only a few of its rows: the text, kept mapped,
// with each row's record in it and of each row only the columns named as keys. Cached as above (one
// file is always asked for with the same keys).
struct PlayerIndex {
  std::shared_ptr<const RegularFile> file;  // the file as it was opened for the index
  fs::path path;
  CsvSpan header;                // the header's record
  std::vector<CsvSpan> records;  // each row's record
  CompactTable keys;             // the key columns of each row
  std::optional<size_t> first_row(std::string_view player_id) const;
  // The rows `wanted` (ascending row numbers) as a whole read of the file has them: every column, or only
  // those named in `columns`.
  CompactTable rows(const std::vector<size_t>& wanted, const std::set<std::string>& columns = {}) const;
};
std::shared_ptr<const PlayerIndex> player_index(const fs::path& run_dir, const std::string& file,
                                                const std::vector<std::string>& keys);
// The index a card and a search by name share: of "imported.csv" the keys player_id, name, club, age,
// position and minutes; of another file the first four.
std::shared_ptr<const PlayerIndex> player_index(const fs::path& run_dir, const std::string& file);
void clear_player_tables();  // tests and benchmarks, both caches

}  // namespace live

// "crosses 80.4th league percentile; ..." -> "crosses (top 20% of the league), ...".
std::string _plain_threat(std::string_view text);

}  // namespace fmk::ui
