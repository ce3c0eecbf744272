#pragma once
// Reading values of the analysis records as the match-lens cards show them.
#include <filesystem>
#include <memory>
#include <string>

#include "fm_kestry/common/json.hpp"

namespace fmk::ui::records {

// A value as plain text: "" for null, texts as they are, numbers and the rest as Python prints them.
std::string plain_text(const Json& v);
// An id as text: whole numbers lose a decimal part, so 1009 and 1009.0 name one team.
std::string id_text(const Json& v);
// A run file that holds a record, masked like every page read; an empty record otherwise.
Json read_record(const std::filesystem::path& path);
// The same for the big analysis records a page reads on every request (the diagnosis, role execution):
// parsed and masked once per file version (path, modification time, size) and mode, shared read-only.
std::shared_ptr<const Json> shared_record(const std::filesystem::path& path);
// A number as a whole number, halves to even.
std::string whole_text(double v);

}  // namespace fmk::ui::records
