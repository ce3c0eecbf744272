#pragma once
// A table file read for a few columns of every row, with where each row's record lies: a reader reads
// again, whole, only the rows it wants, from the same open file (a file put in its place meanwhile is
// not mixed in).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/files.hpp"

namespace fmk {

struct CsvSpan {
  uint64_t offset = 0;
  size_t size = 0;  // line end included
};
struct CsvSpans {
  std::shared_ptr<const RegularFile> file;
  CsvSpan header;
  std::vector<CsvSpan> rows;
  CompactTable table;  // the named columns (in file order) of every row
};
CsvSpans read_csv_spans(const std::filesystem::path& path, const std::vector<std::string>& keep, CsvCells mode);

}  // namespace fmk
