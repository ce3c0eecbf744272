/*
 * Collects the column list from all the records first and only then appends them, so each key has
 * its column before the first row arrives.
 */
#include "support/tables.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace fmk::testing {

CompactTable table_of(const std::vector<Json>& rows, std::vector<std::string> columns) {
  for (const auto& r : rows) {
    for (auto it = r.begin(); it != r.end(); ++it) {
      if (std::find(columns.begin(), columns.end(), it.key()) == columns.end()) columns.push_back(it.key());
    }
  }
  CompactTable t(columns);
  for (const auto& r : rows) t.append_json_row(r);
  return t;
}

}  // namespace fmk::testing
