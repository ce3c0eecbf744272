#pragma once
// Compact tables from hand-written records, for tests.
#include <string>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::testing {

// A table whose columns are `columns` followed by the records' other keys in first-seen order.
CompactTable table_of(const std::vector<Json>& rows, std::vector<std::string> columns = {});

}  // namespace fmk::testing
