/*
 * Appends CSV and JSON text to strings the caller owns, so a large file can go out in pieces.
 * Table lookups run from reader_table through _records, which turns a bad status into an exception
 * and otherwise returns a reference, so the report must outlive its use. An ImportRecord is passed
 * along to collect the paths.
 */
#include "fm_kestry/adapters/fm27_import_files.hpp"

#include <nlohmann/json.hpp>


#include "fm_kestry/adapters/fm27_conversions.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"

namespace fmk::adapters {

void ImportRecord::wrote(const fs::path& path) {
  // Paths compare by spelling, so "a/b" and "a/./b" would be two entries; first-write order is
  // kept.
  for (const auto& p : written)
    if (p == path) return;
  written.push_back(path);
}

void ImportRecord::read_config(const fs::path& path, bool found) {
  for (auto& c : config_files) {
    if (c.path == path) {
      // Once found, a file stays found: a read with false and then one with true leave a single
      // entry holding true.
      c.found = c.found || found;
      return;
    }
  }
  config_files.push_back({path, found});
}

namespace {
const CompactTable& empty_table() {
  static const CompactTable t;
  return t;
}
}  // namespace

const CompactTable& _records(const TableResult& table) {
  if (table.status != "ok") {
    const std::string message =
        table.exception_message && !table.exception_message->empty() ? *table.exception_message : table.status;
    throw ValueError("FM27 reader table unavailable: " + message);
  }
  return table.all_rows ? *table.all_rows : empty_table();
}

const CompactTable& reader_table(const SaveReport& report, std::string_view name, bool required) {
  const TableResult* t = report.table(name);
  if (!t) {
    if (required) throw KeyError(std::string(name));
    return empty_table();
  }
  // A table that is there with a bad status throws even when `required` is false.
  return _records(*t);
}

void write_json_product(ImportRecord& record, const fs::path& path, const Json& value) {
  write_json_file(path, value);
  // Reached only if the write did not throw, so a failed file is not recorded.
  record.wrote(path);
}

void append_csv_header(std::string& out, const std::vector<std::string>& columns) {
  out += "\xEF\xBB\xBF";
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c) out += ',';
    append_csv_field(out, columns[c]);
  }
  out += "\r\n";
}

void append_csv_value(std::string& out, const CellView& v) {
  // Null leaves the field empty; separators are the caller's job.
  if (v.is_null()) return;
  std::string cell;
  append_cell_text(cell, v);
  append_csv_field(out, cell);
}

void append_csv_value(std::string& out, const Json& v) {
  if (v.is_null()) return;
  std::string cell;
  append_cell_text(cell, v);
  append_csv_field(out, cell);
}

std::string text_of(const CellView& v) { return cell_text(v); }
std::string text_of(const Json& v) { return value_text(v); }

std::string dump_at_level(const Json& value, int level) {
  JsonStyle style = kFileStyle;
  // A trailing newline would be followed by the pad, leaving a stray line after the value.
  style.trailing_newline = false;
  std::string text = dump_json(value, style);
  // At level 1 a member indented by 2 spaces moves to 4 and the closing brace to 2.
  const std::string pad(static_cast<size_t>(level) * 2, ' ');
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // Each line after the first gets the pad; JSON strings never hold a raw newline.
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      out.append(text, start, std::string::npos);
      return out;
    }
    out.append(text, start, end + 1 - start);
    out += pad;
    start = end + 1;
  }
}

void newline_at(std::string& out, int level) {
  out.push_back('\n');
  out.append(static_cast<size_t>(level) * 2, ' ');
}

void MembersText::key(std::string_view key) {
  // The opening brace waits for the first key, which lets end() write "{}" when none came. Later
  // keys write the comma, so the previous value must be complete by then.
  out_.push_back(first_ ? '{' : ',');
  first_ = false;
  newline_at(out_, level_ + 1);
  append_json_string(out_, key);
  out_ += ": ";
}

// Leaves first_ as it is, so each object needs its own instance.
void MembersText::end() {
  if (first_) {
    out_ += "{}";
    return;
  }
  newline_at(out_, level_);
  out_.push_back('}');
}

}  // namespace fmk::adapters
