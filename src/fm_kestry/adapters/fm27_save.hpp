#pragma once
// The save-reader bridge: the only place that loads the outside save reader (a shared library under
// the install root) and turns what it hands over into plain records and compact tables.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::adapters {

namespace fs = std::filesystem;

// <install root>/third_party/fmsave_fm27/fmsave: the reader package (the import cache fingerprints it).
fs::path fmsave_folder();
// The library file that is loaded from it.
fs::path fmsave_library_path();

// The raw section that holds the team match records.
inline constexpr std::string_view kMatchStatsSection = "match_stats_cfg";

// An error the reader raised. `reader_type()` is the reader's own kind (ReaderCheckError,
// UnsupportedGameError, FileNotFoundError, OSError, ValueError, ...); the fmk kind lets the command
// line catch it like any other error.
class ReaderError : public Error {
 public:
  ReaderError(ErrorKind kind, std::string reader_type, const std::string& message)
      : Error(kind, message), reader_type_(std::move(reader_type)) {}
  const std::string& reader_type() const noexcept { return reader_type_; }

 private:
  std::string reader_type_;
};

// The loaded reader (its entry points). Loaded once per library file and kept for the process.
struct FmSave;
// Loads the reader from fmsave_folder() and turns on its FM27 flag. A missing or broken library is
// a RuntimeError saying that the save reader is unavailable.
const FmSave& load_fmsave();

struct ReaderMember {
  std::string name;
  bool callable = false;
  int required_args = 0;
  bool inspectable = true;
};

// Whether a member of the save object is a table: callable without arguments, inspectable, not
// private (a leading `_`) and not one of info, path, close, file_name, validate_save.
bool is_table_member(const ReaderMember& member);

// One save opened read-only through the reader; closed when the handle goes (also after a failure).
class SaveHandle {
 public:
  SaveHandle(const FmSave& reader, const fs::path& save_path);  // the reader's open error propagates
  ~SaveHandle();
  SaveHandle(const SaveHandle&) = delete;
  SaveHandle& operator=(const SaveHandle&) = delete;

  Json info() const;           // ReaderError
  Json validate_save() const;  // ReaderError
  std::vector<ReaderMember> members() const;  // in name order

  // Reads one table batch by batch into a table with its declared columns. After each batch,
  // `after_batch` sees the table; it may clear() it to let rows stream past. Reader failures raise
  // ReaderError, rows that do not decode a ValueError; rows read before either are the caller's to drop.
  using BatchFn = std::function<void(CompactTable& rows, size_t batch_rows)>;
  CompactTable read_table(std::string_view name, const BatchFn& after_batch = {}) const;

  std::string read_section(std::string_view name) const;  // ReaderError

 private:
  const FmSave& reader_;
  void* save_ = nullptr;
};

// A raw section of a save: opens the save, reads the section, closes it.
std::string read_raw_section(const fs::path& save_path, std::string_view section = kMatchStatsSection);
// The team match records of the match_stats_cfg bytes, one row per team side, with the columns
// record_key, competition_name, home_team_id, away_team_id, home_goals, away_goals, side, team_id,
// opponent_team_id, players_recorded, totals, missing_counts, players. Malformed bytes: ReaderError.
CompactTable team_match_stats(std::string_view section_bytes);

// ---- save inspection ----

struct TableResult {
  std::string status;  // ok, reader_check_failed, unsupported, error
  std::optional<std::string> exception_type;
  std::optional<std::string> exception_message;
  std::optional<int64_t> row_count;
  std::vector<std::string> column_names;
  std::shared_ptr<const Json> sample_rows;          // a list of at most 5 records
  std::shared_ptr<const CompactTable> all_rows;     // only for the tables kept whole, on success
};

struct SaveReport {
  std::shared_ptr<const Json> container;      // ContainerFacts
  std::shared_ptr<const Json> validate_save;  // {status, report, error}
  std::map<std::string, TableResult> tables;  // by name, in character-code order
  std::string game_language;                  // the info's `game_language`; empty when it names none

  const TableResult* table(std::string_view name) const;  // nullptr when absent
  // The report as a plain record: container, validate_save, tables (with _all_rows when asked).
  Json to_json(bool with_all_rows = true) const;
  static SaveReport from_json(const Json& report);
};

// The tables whose rows are kept in full; any other table keeps its count and samples only.
const std::vector<std::string>& full_row_tables();
bool keeps_all_rows(std::string_view table);

// Reads one save completely. Loading the reader or opening the save raises; a failing info,
// validation or table is recorded in the report.
SaveReport inspect_save(const fs::path& save_path);

// ContainerFacts from the reader's info record (exposed for the map form of `sections`).
Json container_facts(const Json& info);

}  // namespace fmk::adapters
