#pragma once
// Fixed facts of the container (FORMAT.md), shared by the writer and the reader library.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fmsave::layout {

inline constexpr char kMagic[8] = {'F', 'M', 'S', 'A', 'V', 'E', '\x1a', '\n'};
inline constexpr uint16_t kFormatVersion = 1;
inline constexpr size_t kHeaderSize = 40;
inline constexpr uint32_t kTableMagic = 0x314c4254;  // "TBL1"

enum SectionKind : uint8_t { kInfoSection = 1, kTableSection = 2, kRawSection = 3 };

// Limits that keep a hostile file from asking for absurd allocations.
inline constexpr uint32_t kMaxSections = 4096;
inline constexpr uint32_t kMaxColumns = 4096;
inline constexpr uint32_t kMaxBlockRaw = 64u << 20;       // one row block, decompressed
inline constexpr uint64_t kMaxSectionRaw = 256ull << 20;  // a raw section, decompressed
inline constexpr uint64_t kMaxInfoRaw = 16u << 20;
// The whole save, decompressed (info, raw sections and every table block), and the cells its tables
// declare (rows times columns). The import holds what it reads in about ten times the decompressed
// bytes; these keep a save that passes under its 2 GiB budget. The large generated world (250,000
// players) decompresses to about 136 MB and declares about 22 million cells.
inline constexpr uint64_t kMaxSaveRaw = 256ull << 20;
inline constexpr uint64_t kMaxSaveCells = 64ull << 20;

// Names the save object already uses for its own members; a table may not take them.
inline constexpr std::string_view kReservedNames[] = {"close", "file_name", "info", "path", "read_section",
                                                      "validate_save"};

inline bool valid_section_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name[0] == '_') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

inline bool reserved_name(std::string_view name) {
  for (auto r : kReservedNames)
    if (r == name) return true;
  return false;
}

// Little-endian fixed-width fields of headers and directories.
inline void put_u16(std::string& b, uint16_t v) {
  for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void put_u32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void put_u64(std::string& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline uint64_t get_le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace fmsave::layout
