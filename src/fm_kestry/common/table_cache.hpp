#pragma once
// One in-process cache of parsed tables, shared read-only between the lenses of a run: a file is
// parsed once while it stays the same file (path, modification time and size), and parsed again as
// soon as it changes. Safe for concurrent readers; an entry is replaced as one unit.
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "fm_kestry/common/table.hpp"

namespace fmk {

using TableLoader = std::function<CompactTable(const std::filesystem::path&)>;

// The table that `load` gives for `path`, from the cache when the file has not changed since. `kind`
// names the loader (two loaders of one file are two entries). A missing file is the loader's error.
std::shared_ptr<const CompactTable> cached_table(const std::filesystem::path& path, std::string_view kind,
                                                 const TableLoader& load);

// The same table when the cache holds it for the file as it is now, else none: nothing is parsed.
std::shared_ptr<const CompactTable> cached_table_if_parsed(const std::filesystem::path& path, std::string_view kind);

// Drops every entry (tests; a long-lived process that wants the memory back).
void clear_table_cache();

}  // namespace fmk
