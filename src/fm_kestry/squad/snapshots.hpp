#pragma once
// The save snapshot archive: per career, one immutable folder per in-game date holding the save's
// player, staff, club and season tables (and two tables the import derives from the same read), a
// manifest of the career's snapshots, and an inventory of the games folder's save files. Only the
// working save is read, and only on request; saves are never written.
#include <array>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/adapters/fm27_save.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/packed_text.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::squad {

namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 4> TABLES{"players", "staff", "clubs", "player_season_stats"};

// A date folder's CSV table by its name ("players.csv"): the plain file that archives wrote before, else
// the zstd-compressed "<name>.zst" written since (the same bytes once decompressed); none when neither
// is a regular file.
std::optional<fs::path> archived_file(const fs::path& folder, std::string_view name);

// Every archived table but the import's rows is packed greedily with a deep search (64 candidates a
// position), matches from 6 bytes: smaller than level 7 (level 5 for the players), which took 0.5 MB
// more of a large world's save for about a seventh more packing time. The import's rows and the
// review's value slice, a fifth of the archive, take level 3: the import packs its rows so, and the
// archive keeps those frames as they are; level 4 would save 0.2 MB a save for half again their
// packing time.
inline constexpr Packing kArchivePacking{5, 6, 6};
inline constexpr Packing kRowsPacking{3, 6, 0};

// Writes a table into a date folder as the archive does: compressed, as "<name>.zst", a run of zstd
// frames of up to 16 MB of text each (an archive written before holds one frame; either reads alike).
void write_archived_table(const fs::path& folder, const std::string& name, std::string_view csv,
                          const Packing& packing = kArchivePacking);
// The same for a table of rows, its CSV text (csv_text; the byte-order mark and an empty line when there
// are no rows) made and packed a chunk of rows at a time on several threads, never held whole; `seen`,
// when given, gets the text as it is made, whole records at a time, in order.
void write_archived_rows(const fs::path& folder, const std::string& name, const CompactTable* rows,
                         const std::function<void(std::string_view)>& seen = {});

// The bytes of a file archived_file found: a plain file mapped as it is, a ".zst" one decompressed.
// A compressed file that does not decompress whole is a ValueError naming it.
class ArchivedText {
 public:
  explicit ArchivedText(const fs::path& file);
  ~ArchivedText();
  ArchivedText(const ArchivedText&) = delete;
  ArchivedText& operator=(const ArchivedText&) = delete;
  std::string_view bytes() const;

 private:
  std::optional<FileText> mapped_;
  std::string text_;
};

// The text of an archived file a block at a time, in order, with ArchivedText's errors: a compressed
// one is unpacked a block at a time, so a whole world's table never stands unpacked in memory.
void read_archived_blocks(const fs::path& file, const std::function<void(std::string_view)>& block);

// The named columns of an archived CSV table (in file order; names it lacks are skipped), cells as text.
CompactTable read_archived_columns(const fs::path& file, const std::vector<std::string>& columns);

// Beside its fixed tables a date folder keeps, cut once when it is written, the slices of them that its
// readers need, so that reading a career costs what is read rather than the world per save. Each holds
// the tables by their own names (archived_file finds them). An archive written before them has none:
// its readers read the whole tables.
//
// The managed club's slice: every player of the club, on one of its teams or lent by it, with those
// players' season rows, the clubs of their teams and the league seasons of the teams of their season rows. Given only for the club (and team, when one is
// named) it was cut for.
std::optional<fs::path> club_slice(const fs::path& folder, const std::string& club_uid,
                                   const std::optional<std::string>& team_id = std::nullopt);
// The columns the recruitment review compares, of every player and season row.
std::optional<fs::path> value_slice(const fs::path& folder);
// A date folder's table by its name as archived_file finds it, read from `slice` when one is given and
// holds it; none when the folder has no such table.
std::optional<fs::path> archived_file(const fs::path& folder, std::string_view name, const std::optional<fs::path>& slice);

using SnapshotReader = std::function<adapters::SaveReport(const fs::path& save_path)>;

// "snapshots" in the work folder.
fs::path snapshots_root();

// The working save's file name: the last component (either slash) of the save choice's save_path
// (`choice`, else local_save.json in the configuration folder), "1.fm" when that cannot be read.
std::string working_save_name(const std::optional<fs::path>& choice = std::nullopt);

// slug of the club name + "-" + the first ten hex digits of SHA-256 over "manager|club|save_uid".
std::string career_id(const std::string& manager, const std::string& club, const Json& save_uid);

// Whether a career's manifest under the archive root lists a snapshot of the save with this SHA-256.
bool archived_save(const std::string& save_sha256, const std::optional<fs::path>& output_root = std::nullopt);

// The folder holding what an analysis's import of a save leaves for archiving that save, with these
// names: the rows of imported.csv without the minutes floor (zstd frames) and team_season_stats.csv.
inline constexpr const char* kSharedRows = "imported_players.csv.zst";
inline constexpr const char* kSharedSeasons = "team_season_stats.csv";
// A folder below it holding an import's products that an analysis takes: archiving it leaves them.
inline constexpr const char* kSharedRun = "analysis";
// Given the SHA-256 of a save, the folder of that save's import by this program, if there is one.
using SharedImport = std::function<std::optional<fs::path>(const std::string& save_sha256)>;
// Imports a save not yet archived, from the report already read, once for both the archive and the
// analysis that follows: the folder it fills (as SharedImport's), or none.
using ImportForArchive = std::function<std::optional<fs::path>(const fs::path& save, const std::string& save_sha256,
                                                               const adapters::SaveReport& report)>;

struct SnapshotRunOptions {
  std::optional<fs::path> output_root;  // default snapshots_root()
  SnapshotReader reader;                // default adapters::inspect_save
  // An analysis's import of the save being archived is taken, and then removed, instead of importing
  // the save again.
  SharedImport shared_import;
  // When there is none to take, the archive's import is made by this one, when given.
  ImportForArchive import_for_archive;
  bool refresh = false;
  std::ostream* out = nullptr;          // console lines; standard output when null
  // The save choice to read the working save from; local_save.json in the configuration folder when none.
  std::optional<fs::path> save_choice;
};

// One run over the games folder. The result: files, excluded, manifests (and unchanged/changed when
// no save was read), plus `read_failed` (the exclusion reason of a read that did not archive).
// Date-folder conflicts, an existing migration target, an unreadable manifest or excluded-hash list
// and a missing snapshot configuration raise.
Json run_snapshots(const fs::path& games_dir, const SnapshotRunOptions& options = {});

// The manifest of the career whose latest snapshot is the managed club's, or none.
std::optional<fs::path> find_career_manifest(const Json& managed_club_uid,
                                             const std::optional<fs::path>& output_root = std::nullopt);

// The managed_club_uid values (as text) over the manifest's snapshots, nulls skipped.
std::set<std::string> manifest_club_uids(const Json& manifest);

// The id as text: texts as they are, numbers in decimal form, none for null.
std::optional<std::string> id_text(const Json& value);

}  // namespace fmk::squad
