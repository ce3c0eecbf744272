#include "fm_kestry/ui/record_text.hpp"

#include <cmath>
#include <cstdint>

#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/shared_builds.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/settings.hpp"

namespace fmk::ui::records {

std::string plain_text(const Json& v) { return v.is_null() ? std::string() : readable::value(v); }

std::string id_text(const Json& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15) return std::to_string(static_cast<int64_t>(d));
  }
  return plain_text(v);
}

Json read_record(const std::filesystem::path& path) {
  auto doc = _read_json(path);
  return doc && doc->is_object() ? std::move(*doc) : Json::object();
}

std::shared_ptr<const Json> shared_record(const std::filesystem::path& path) {
  static const auto empty = std::make_shared<const Json>(Json::object());
  auto doc = _read_json_shared(path);
  return doc && doc->is_object() ? doc : empty;
}

std::shared_ptr<const CompactTable> shared_columns(const std::filesystem::path& path,
                                                   const std::vector<std::string>& columns) {
  // A cache of its own: an analysis running in the same process fills the shared table cache with its
  // own tables. Requests arriving together wait for one parse.
  static SharedBuilds<FileInRun, CompactTable> builds(
      256, [](const std::string& key) { return !file_identity(key.substr(0, key.find('\n'))); });
  std::string key = path.string();
  for (const auto& c : columns) key += '\n' + c;
  const auto identity = file_in_run(path);
  if (!identity) return nullptr;
  // While one request reads a new version of the file, the others are answered from the last one of the
  // same analysis. A file that cannot be read, or was rewritten while it was read, is served once and read
  // again next time.
  bool parsed = false;
  return builds.get_or_previous(
      key, *identity,
      [&]() -> std::shared_ptr<const CompactTable> {
        try {
          auto table = std::make_shared<const CompactTable>(read_csv_columns(path, columns, CsvCells::TextAlways));
          parsed = true;
          return table;
        } catch (const std::exception&) {
          return nullptr;
        }
      },
      [&] { return parsed && file_identity(path) == identity->file; },
      [&identity](const FileInRun& kept) { return kept.same_run(*identity); });
}

Json row_record(const CompactTable& table, size_t row) {
  Json out = Json::object();
  for (size_t c = 0; c < table.ncols(); ++c) out[table.columns()[c]] = table.at(row, c).to_json();
  return _redact_hidden(out);
}

std::string whole_text(double v) { return format_fixed(round_half_even(v, 0), 0); }

}  // namespace fmk::ui::records
