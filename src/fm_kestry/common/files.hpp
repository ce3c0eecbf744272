#pragma once
// File helpers: whole reads, atomic writes, identities for change-aware caches, SHA-256.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fmk {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path);  // FileNotFoundError / OSError
// Temporary file in the same folder, then rename over the target; parent folders are created.
void atomic_write(const fs::path& path, std::string_view bytes);
// Exclusive creation: false when the file already exists.
bool create_exclusive(const fs::path& path, std::string_view bytes);

// What change-aware caches key on: modification time in nanoseconds and size.
struct FileIdentity {
  int64_t mtime_ns = 0;
  uint64_t size = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const fs::path& path);  // no value when missing / not a file

std::string sha256_hex(std::string_view bytes);
std::string sha256_file(const fs::path& path);  // streamed in 1 MiB blocks

}  // namespace fmk
