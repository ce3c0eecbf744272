// Run-directory tables as the diagnosis reads them.
#include <nlohmann/json.hpp>
#include <set>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/read_caps.hpp"
#include "fm_kestry/diagnosis/engine.hpp"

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

}  // namespace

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
  return file.parse(CsvCells::TextAlways, keep, extra);
}

}  // namespace fmk::diagnosis
