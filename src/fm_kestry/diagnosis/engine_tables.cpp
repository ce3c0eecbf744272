// Run-directory tables as the diagnosis reads them.
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/read_caps.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"

namespace fmk::diagnosis {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Room for what the diagnosis writes onto the league rows: the derived metrics of the diagnosed league,
// and the guard's record and per-field columns (a guarded value keeps its reason and raw value), so
// that the guard marks rows in place instead of rebuilding the table.
std::vector<std::string> league_extra_columns(std::string_view csv_text) {
  const size_t eol = csv_text.find('\n');
  const CompactTable head = parse_csv(csv_text.substr(0, eol == std::string_view::npos ? csv_text.size() : eol + 1));
  std::set<std::string> have(head.columns().begin(), head.columns().end());
  std::vector<std::string> out;
  auto add = [&](std::string c) {
    if (have.insert(c).second) out.push_back(std::move(c));
  };
  for (std::string_view name : DERIVED) {
    add(std::string(name));
    add(std::string(name) + "_status");
  }
  add("record_status");
  add("record_reason");
  for (const auto& c : head.columns()) {
    if (!ends_with(c, "_status") || c == "record_status") continue;
    const std::string field = c.substr(0, c.size() - 7);
    add(field + "_reason");
    if (head.column_index(field) >= 0) add(field + "_raw");
  }
  return out;
}

// What is wrong with a number cell of a season table, if anything: a season's counts and rates are
// never negative (only the differences to expectation are), and a season has far fewer than 1000
// matches.
std::optional<std::string> season_number_fault(std::string_view column, double v) {
  if (column == "matches_played" && (v < 0 || v > 1000 || v != std::floor(v)))
    return "not a whole number of matches from 0 to 1000";
  const bool signed_figure = column.find("minus") != std::string_view::npos ||
                             column.find("prevented") != std::string_view::npos;
  if (v < 0 && !signed_figure) return "below 0";
  return std::nullopt;
}

bool names_no_number(std::string_view column) {
  for (std::string_view suffix : {"_status", "_evidence", "_inputs", "_reason", "_raw", "_id"})
    if (ends_with(column, suffix)) return true;
  return column == "team_slot" || column == "reader_record_json";
}

// Digits with at most one point, first a digit, short enough not to overflow: a finite number of 0 or
// more, as nearly every number cell of our tables is.
bool plain_unsigned(std::string_view text) {
  if (text.empty() || text.size() > 300 || text.front() < '0' || text.front() > '9') return false;
  bool point = false;
  for (const char ch : text) {
    if (ch >= '0' && ch <= '9') continue;
    if (ch != '.' || point) return false;
    point = true;
  }
  return true;
}

}  // namespace

void report_damaged_numbers(const fs::path& path, const CompactTable& t, DiagnosisTable kind) {
  std::vector<size_t> columns;
  // Columns where even a plain number of 0 or more can be at fault.
  std::vector<char> checked(t.ncols(), 0);
  for (size_t c = 0; c < t.ncols(); ++c) {
    if (names_no_number(t.columns()[c])) continue;
    columns.push_back(c);
    checked[c] = kind == DiagnosisTable::SeasonRows && t.columns()[c] == "matches_played";
  }
  for (size_t r = 0; r < t.size(); ++r)
    for (size_t c : columns) {
      const CellView cell = t.at(r, c);
      if (cell.type() != CellType::Text) continue;
      const std::string_view text = cell.text();
      if (text.empty() || (!checked[c] && plain_unsigned(text))) continue;
      const char first = text.front();
      // Only what could read as a number is parsed: names and codes are passed over at once.
      if (!(first == '-' || first == '+' || first == '.' || first == 'i' || first == 'I' || first == 'n' ||
            first == 'N' || (first >= '0' && first <= '9')))
        continue;
      const std::optional<double> v = _num_text(text);
      if (!v) continue;
      std::optional<std::string> fault;
      if (!std::isfinite(*v))
        fault = "not a finite number";
      else if (kind == DiagnosisTable::SeasonRows)
        fault = season_number_fault(t.columns()[c], *v);
      if (!fault) continue;
      // Built in steps: GCC 12 warns falsely of overlapping copies in one chain of +.
      std::string where = "line ";
      where += std::to_string(r + 2);
      where += ", column ";
      where += t.columns()[c];
      std::string what = "'";
      what += text;
      what += "' is ";
      what += *fault;
      report_damaged_value(path.string(), where, what);
      return;  // the first is named: a file is reported once
    }
}

CompactTable read_diagnosis_table(const fs::path& path, DiagnosisTable kind) {
  const CsvFile file(path, ReadKind::Table);
  const std::string_view bytes = file.text();
  std::function<bool(std::string_view)> keep;
  std::vector<std::string> extra;
  switch (kind) {
    case DiagnosisTable::LeagueRows:
      // The per-cell evidence texts and the raw reader record are for audits, not for the diagnosis.
      keep = [](std::string_view c) { return !ends_with(c, "_evidence") && c != "reader_record_json"; };
      extra = league_extra_columns(bytes);
      break;
    case DiagnosisTable::SeasonRows:
      keep = [](std::string_view c) { return !ends_with(c, "_evidence"); };
      break;
    case DiagnosisTable::PlayerRows:
      keep = [](std::string_view c) { return !ends_with(c, "_evidence"); };
      break;
    case DiagnosisTable::Other:
      break;
  }
  CompactTable table = file.parse(CsvCells::TextAlways, keep, extra);
  // Our writers put no such number in a table: the file was damaged, and the value reads as absent.
  report_damaged_numbers(path, table, kind);
  return table;
}

}  // namespace fmk::diagnosis
