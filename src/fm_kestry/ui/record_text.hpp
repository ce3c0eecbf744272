#pragma once
// Reading values of the analysis records as the match-lens cards show them.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::ui::records {

// A value as plain text: "" for null, texts as they are, numbers and the rest as Python prints them.
std::string plain_text(const Json& v);
// An id as text: whole numbers lose a decimal part, so 1009 and 1009.0 name one team.
std::string id_text(const Json& v);
// A run file that holds a record, masked like every page read; an empty record otherwise.
Json read_record(const std::filesystem::path& path);
// The same for the big analysis records a page reads on every request (the diagnosis, role execution):
// parsed and masked once per file version (path, modification time, size), mode and hidden-field set,
// shared read-only.
std::shared_ptr<const Json> shared_record(const std::filesystem::path& path);
// Some columns of a run-directory CSV file, every cell as text, parsed once per file version and shared
// read-only; null when the file is missing or unreadable. For tables of which a page needs a few rows.
std::shared_ptr<const CompactTable> shared_columns(const std::filesystem::path& path,
                                                   const std::vector<std::string>& columns);
// The rows of such a table as records, masked like every page read.
Json row_record(const CompactTable& table, size_t row);
// A number as a whole number, halves to even.
std::string whole_text(double v);

}  // namespace fmk::ui::records
