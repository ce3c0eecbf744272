#pragma once
// What every file step of the import shares: the list of products written (every one atomically),
// the reader tables taken the import's way, and ids compared as text.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/adapters/fm27_save.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/packed_text.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::adapters {

namespace fs = std::filesystem;

// The files one import wrote and the configuration files it read, for the import cache.
struct ImportRecord {
  struct ConfigFile {
    fs::path path;
    bool found = true;  // false: an optional file looked for and absent
  };
  std::vector<fs::path> written;
  std::vector<ConfigFile> config_files;

  void wrote(const fs::path& path);
  void read_config(const fs::path& path, bool found = true);
};

// The rows of a table whose status is ok (an empty table when it kept no rows); any other status is
// the ValueError "FM27 reader table unavailable: {message, else status}".
const CompactTable& _records(const TableResult& table);

// A table of the report by name: absent tables are empty (a KeyError naming it when required).
const CompactTable& reader_table(const SaveReport& report, std::string_view name, bool required = false);

// A JSON file in the system's layout (two-space indent, UTF-8 kept, trailing newline), atomically.
void write_json_product(ImportRecord& record, const fs::path& path, const Json& value);

// A file written through a temporary file beside the target (the file layer's one scheme, created
// exclusively). commit() renames it over the target; a file never committed is removed when the writer
// goes (a temporary already gone is no error).
class StreamFile {
 public:
  explicit StreamFile(const fs::path& target) : file_(target) {}
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;

  // Writes `text` and clears it.
  void write(std::string& text) {
    file_.write(text);
    text.clear();
  }
  void write(std::string_view text) { file_.write(text); }
  // Flushes and closes the temporary file (commit closes it too).
  void close() { file_.close(); }
  void commit() { file_.commit(); }
  const fs::path& temp_path() const { return file_.temp_path(); }

 private:
  AtomicFile file_;
};

// The system's CSV text of one header row (byte-order mark first) and of one cell.
void append_csv_header(std::string& out, const std::vector<std::string>& columns);
void append_csv_value(std::string& out, const CellView& v);
void append_csv_value(std::string& out, const Json& v);

// Python's str() of a cell or value: the form ids are compared in "as text".
std::string text_of(const CellView& v);
std::string text_of(const Json& v);

// The text of a value written at an indentation level: nested lines indented by `level` x 2 spaces.
std::string dump_at_level(const Json& value, int level);

// A new line of a JSON file at `level` (two spaces a level).
void newline_at(std::string& out, int level);

// The members of one object at `level` of a JSON file, as dump_at_level writes them, for big files
// written straight from the reader's cells: key() starts a member, whose value is appended next (at
// level + 1); end() closes the object ("{}" without members).
class MembersText {
 public:
  MembersText(std::string& out, int level) : out_(out), level_(level) {}
  void key(std::string_view key);
  void end();

 private:
  std::string& out_;
  int level_;
  bool first_ = true;
};

}  // namespace fmk::adapters
