/*
 * Builds game files in memory as byte strings, with every integer written little-endian. Two
 * classes gather parts first and join them only when bytes() is called: one pairs compressed
 * frames with a seek table, the other lays out text records followed by an index of offsets into
 * them. The free functions wrap a payload in a tagged section or cut content into zstd frames.
 * Nothing here touches the disk.
 */
#include "fmsave/game_files.hpp"

#include <zstd.h>

#include <stdexcept>

#include "crc32.hpp"

namespace fmsave::game {

namespace {

// Takes 64 bits so that sizes can be passed directly, but keeps only the low 32: 258 becomes 02 01
// 00 00.
void put_u32(std::string& out, uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The literal is split because the "c" would otherwise be read as a further digit of the hex
// escape.
constexpr std::string_view kBlockTag{"\x03\x01" "ctl.", 6};
constexpr std::string_view kSectionTag{"\x03\x01" "tad.\xA9\x0E", 8};
// The zstd format caps a block at 128 KiB, so longer data needs several stored blocks.
constexpr size_t kMaxStoredBlock = 1 << 17;

}  // namespace

std::string zstd_frame(std::string_view data, int level) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::string stored_frame(std::string_view data) {
  std::string out("\x28\xB5\x2F\xFD", 4);
  out.push_back(static_cast<char>(0xE0));  // single segment, 8-byte content size, no checksum
  put_u64(out, data.size());
  size_t pos = 0;
  // Runs at least once, so empty data still gets the closing block that a frame needs.
  do {
    const size_t n = std::min(kMaxStoredBlock, data.size() - pos);
    const bool last = pos + n == data.size();
    // Bit 0 marks the last block and the size starts at bit 3: a last block of 5 bytes gives 41,
    // written 29 00 00.
    const uint32_t header = (static_cast<uint32_t>(n) << 3) | (last ? 1u : 0u);  // block type 0: stored
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>((header >> (8 * i)) & 0xFF));
    out.append(data.substr(pos, n));
    pos += n;
  } while (pos < data.size());
  return out;
}

// The checksum covers the compressed bytes, as the content is not at hand; add() takes it over the
// content.
void SeekableContainer::add_frame(std::string frame, uint32_t decompressed) {
  Entry e;
  e.compressed = static_cast<uint32_t>(frame.size());
  e.decompressed = decompressed;
  e.checksum = crc32(frame.data(), frame.size());
  frames_.push_back(std::move(frame));
  entries_.push_back(e);
}

void SeekableContainer::add(std::string_view content, size_t frame_size, int level) {
  // frame_size must be above zero or pos never advances. 150000 bytes at 65536 give frames of
  // 65536, 65536 and 18928; empty content adds none.
  for (size_t pos = 0; pos < content.size(); pos += frame_size) {
    const std::string_view part = content.substr(pos, frame_size);
    Entry e;
    std::string frame = zstd_frame(part, level);
    e.compressed = static_cast<uint32_t>(frame.size());
    e.decompressed = static_cast<uint32_t>(part.size());
    // The reader does not verify checksums; a CRC-32 of the content stands in for the real one.
    e.checksum = crc32(part.data(), part.size());
    frames_.push_back(std::move(frame));
    entries_.push_back(e);
  }
}

std::string SeekableContainer::frames() const {
  std::string out;
  for (const auto& f : frames_) out += f;
  return out;
}

std::string SeekableContainer::seek_table() const {
  const size_t entry = checksums_ ? 12 : 8;
  std::string out("\x5E\x2A\x4D\x18", 4);
  // The 9 is the footer: count (4), descriptor (1), magic (4). Two entries without checksums give
  // 2 * 8 + 9 = 25.
  put_u32(out, entries_.size() * entry + 9);
  for (const auto& e : entries_) {
    put_u32(out, e.compressed);
    put_u32(out, e.decompressed);
    if (checksums_) put_u32(out, e.checksum);
  }
  put_u32(out, entries_.size());
  out.push_back(static_cast<char>(checksums_ ? 0x80 : 0x00));
  out.append("\xB1\xEA\x92\x8F", 4);
  return out;
}

size_t LanguageBlockWriter::add_record(std::vector<std::string> forms) {
  // The number of forms is stored in a single byte.
  if (forms.size() > 255) throw std::invalid_argument("a record holds at most 255 forms");
  records_.push_back(std::move(forms));
  return records_.size() - 1;
}

// The record number is not checked until bytes(), which throws std::out_of_range if no such record
// exists by then.
void LanguageBlockWriter::add_entry(uint32_t key, uint8_t flag, size_t record, bool shared) {
  index_.push_back({key, flag, false, record, shared});
}

void LanguageBlockWriter::add_raw_entry(uint32_t key, uint8_t flag, uint32_t value) {
  index_.push_back({key, flag, true, value, false});
}

void LanguageBlockWriter::add_text(uint32_t key, std::string text, uint8_t flag) {
  add_entry(key, flag, add_record({std::move(text)}));
}

std::string LanguageBlockWriter::bytes() const {
  std::string region;
  std::vector<uint64_t> offsets;  // of each record within the region
  for (const auto& forms : records_) {
    offsets.push_back(region.size());
    region.push_back(static_cast<char>(forms.size()));
    for (const auto& f : forms) {
      put_u32(region, f.size());
      region += f;
    }
  }
  const uint64_t n = name_.size();
  std::string out(kBlockTag);
  out.append("\x10\x00", 2);
  // Counted from this field's own start, byte 8 of the block, to the index count. A 7-byte name
  // and a 30-byte region give 53, so the index begins at byte 61.
  put_u32(out, static_cast<uint64_t>(static_cast<int64_t>(16 + n + region.size()) + size_adjust));
  put_u32(out, 0);
  put_u32(out, n);
  out += name_;
  put_u32(out, 1001);
  out += region;
  put_u32(out, index_.size());
  for (const auto& e : index_) {
    // The key keeps its low 24 bits and the flag fills the top byte: key 5 with flag 16 gives
    // 0x10000005.
    const uint32_t key_flag = (e.key & 0xFFFFFF) | (uint32_t{e.flag} << 24);
    put_u32(out, key_flag);
    // Same base as the size field: with a 7-byte name the first record gets 23, which is byte 31
    // of the block.
    uint64_t value = e.raw ? e.value : 16 + n + offsets.at(e.value);
    if (e.shared) value |= 0x80000000u;
    put_u32(out, value);
  }
  return out;
}

std::string tad_section(std::string_view payload) {
  std::string out(kSectionTag);
  put_u32(out, 0);
  out.append(payload);
  return out;
}

// No record count is written, so the records end only where the payload does.
std::string competition_section(const std::vector<CompetitionName>& records) {
  std::string payload;
  for (const auto& r : records) {
    put_u32(payload, r.id);
    const std::string* names[3] = {&r.long_name, &r.short_name, &r.abbreviation};
    for (int i = 0; i < 3; ++i) {
      put_u32(payload, names[i]->size());
      payload += *names[i];
      payload.push_back(static_cast<char>(r.flags[static_cast<size_t>(i)]));
    }
  }
  return tad_section(payload);
}

std::string tad_file(std::string_view content, size_t frame_size, std::string_view gap) {
  // A magic inside the gap would look like the start of a frame.
  if (gap.find("\x28\xB5\x2F\xFD") != std::string_view::npos)
    throw std::invalid_argument("the bytes between frames must not hold the frame magic");
  std::string out(gap);
  for (size_t pos = 0; pos < content.size(); pos += frame_size) {
    out += zstd_frame(content.substr(pos, frame_size));
    out += gap;
  }
  return out;
}

CompetitionName english_marker() { return {1, "Jupiler Pro League", "Pro League", "JPL", {0, 0, 0}}; }
CompetitionName turkish_marker() { return {130286, "Türkiye Süper Ligi", "Süper Lig", "TSL", {0, 0, 0}}; }

}  // namespace fmsave::game
