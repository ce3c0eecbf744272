#pragma once
// Whole reads are capped by the kind of file, so that a grown or planted file is refused with a clear
// error instead of filling memory: a configuration or settings file holds a few kilobytes, a run file
// as much as the large world's biggest (about 160 MB), a table its rows.
#include <cstdint>
#include <filesystem>
#include <string>

namespace fmk {

enum class ReadKind { Config, RunFile, Table };
uint64_t read_cap(ReadKind kind);
// Configuration, by where it lives: a file in a folder named config or knowledge (the install root's
// shipped files, the user's settings folder); anything else is a run file.
ReadKind json_read_kind(const std::filesystem::path& path);

// read_file with the cap of `kind` (read_file alone caps as a run file): a file beyond it is a
// ValueError naming it, refused before it is read.
std::string read_file(const std::filesystem::path& path, ReadKind kind);

}  // namespace fmk
