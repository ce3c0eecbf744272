#pragma once
// The system's CSV: UTF-8 with a byte-order mark, CR LF, quoting only when needed, True/False,
// whole numbers without a point, floats in repr form, map and list cells as JSON (", " and ": ").
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk {

// The text of one value in a cell (without quoting).
void append_cell_text(std::string& out, const Json& v);
void append_cell_text(std::string& out, const CellView& v);
// Quote when the text holds a comma, a double quote, CR or LF.
void append_csv_field(std::string& out, std::string_view text);
// `s` with each quote doubled, as inside a quoted field (the quotes around it are the caller's).
void append_doubled_quotes(std::string& out, std::string_view s);
// One cell's CSV field (its text, quoted when needed) made in place, without a copy of its text.
void append_csv_cell(std::string& out, const CellView& v);

// The fields of a table's cells column by column, row after row: a text stored once and held by many
// rows of a column (statuses, evidence) is made into its field once and copied while the column
// keeps it. One per writing thread, while the tables it reads are not cleared.
class CsvCellFields {
 public:
  explicit CsvCellFields(size_t fields) : made_(fields) {}
  // The field of a cell of `table` as the `field`th field of the rows being written.
  void append(std::string& out, size_t field, const CompactTable& table, size_t row, size_t col);

 private:
  struct Made {
    const CompactTable* table = nullptr;
    Cell cell;
    std::string field;
  };
  std::vector<Made> made_;
};

// Columns: the union of the rows' keys in order of first appearance.
std::vector<std::string> union_columns(const std::vector<Json>& rows);
// With explicit columns, a row's keys outside them are left out and absent ones are empty cells.
// A row of a single empty cell is written as "" so that it does not read back as a blank line.
std::string csv_text(const std::vector<std::string>& columns, const std::vector<Json>& rows);
std::string csv_text(const CompactTable& table);
// csv_text of a table a range of rows at a time: rows [from, to), after the byte-order mark and the
// header when `from` is 0. The ranges of 0..size() laid one after another make csv_text(table).
void append_csv_rows(std::string& out, const CompactTable& table, size_t from, size_t to);
// Written atomically, parent folders created.
void write_csv(const std::filesystem::path& path, const std::vector<std::string>& columns,
               const std::vector<Json>& rows);
void write_csv(const std::filesystem::path& path, const std::vector<Json>& rows);  // union columns
void write_csv(const std::filesystem::path& path, const CompactTable& table);

enum class CsvCells {
  NullForEmpty,  // an empty cell reads back as null
  TextAlways,    // every cell as text, empty text kept
};
// Reads comma-separated text with a header line (BOM skipped, CR LF or LF, quoted fields of any
// length). Cells beyond the header are dropped; a short record has null for its missing cells.
CompactTable parse_csv(std::string_view text, CsvCells mode = CsvCells::NullForEmpty);
CompactTable read_csv(const std::filesystem::path& path, CsvCells mode = CsvCells::NullForEmpty);
// The rows a reader keeps of a big table: those whose text in one of the key columns is one of that
// column's values (an empty or missing cell matches none; a key column the header lacks matches no
// row). The others are passed over before any of their cells is stored. `rows_read`, when given, is
// set to the number of rows of the file, kept or not. A key with `blank` also keeps the rows whose
// cell is empty, white space or missing (a header without its column: every row).
struct CsvRowFilter {
  struct Key {
    std::string column;
    std::vector<std::string> values;
    bool blank = false;
  };
  std::vector<Key> any_of;  // none: no row is kept
  size_t* rows_read = nullptr;
};
// The same, keeping only the columns `keep` accepts (all when empty) and adding the `extra` columns
// the header lacks, null in every row: big tables are read without the columns nobody uses. With
// `records`, the text of the header's record and then of each kept row's, line end included, is added
// to it: a reader can parse again only the rows it wants whole. With `rows`, only the rows it keeps.
CompactTable parse_csv_columns(std::string_view text, CsvCells mode, const std::function<bool(std::string_view)>& keep,
                               const std::vector<std::string>& extra,
                               std::vector<std::string_view>* records = nullptr, const CsvRowFilter* rows = nullptr);
// The same from a file, storing only the named columns (in file order; names the file lacks are
// skipped), for readers of a few columns of a wide file; with `rows`, of only the rows it keeps.
CompactTable read_csv_columns(const std::filesystem::path& path, const std::vector<std::string>& keep,
                              CsvCells mode = CsvCells::NullForEmpty, const CsvRowFilter* rows = nullptr);
// A table file opened for the readers above (capped as `kind`), parsed with errors naming the file.
// It is parsed as it is read, a block at a time. Several stages read the same big run tables: a file
// found to be UTF-8 is not checked again in this process while its path, size and modification time
// stay the same.
class CsvFile {
 public:
  CsvFile(const std::filesystem::path& path, ReadKind kind);
  std::string_view text() const;  // the whole text, mapped on first use
  CompactTable parse(CsvCells mode, const std::function<bool(std::string_view)>& keep = {},
                     const std::vector<std::string>& extra = {}, const CsvRowFilter* rows = nullptr) const;

 private:
  std::filesystem::path path_;
  ReadKind kind_;
  std::optional<FileIdentity> identity_;  // when unchanged while it was opened
  RegularFile file_;
  mutable std::once_flag mapped_;
  mutable std::optional<FileText> text_;
};
// Streams comma-separated text (BOM skipped, blank lines passed over) a record at a time, without a
// table: `header` gets the first record's fields and returns, per field position, whether that field
// is wanted; then `field(i, text)` gets each wanted field of a record (the text lives until the next
// call) and `end()` ends the record. Readers that turn each record into output at once keep no rows.
void scan_csv_records(std::string_view text, const std::function<std::vector<char>(std::vector<std::string>)>& header,
                      const std::function<void(size_t, std::string_view)>& field, const std::function<void()>& end);
// Rows as ordered records (for small files).
std::vector<Json> read_csv_records(const std::filesystem::path& path, CsvCells mode = CsvCells::NullForEmpty);

namespace testing {
// While one lives, a table file of at least twice `bytes` bytes of records is read in two parts, as a
// big one is; `joined()` counts the reads whose two parts were both kept.
class SplitTables {
 public:
  explicit SplitTables(uint64_t bytes);
  ~SplitTables();
  SplitTables(const SplitTables&) = delete;
  SplitTables& operator=(const SplitTables&) = delete;
  size_t joined() const;
};
}  // namespace testing

}  // namespace fmk
