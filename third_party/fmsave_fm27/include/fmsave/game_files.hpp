#pragma once
// Writers of stand-in game installation files: the language file (seekable zstd containers holding one
// block per language) and the database-name file (zstd frames holding competition tables). The layouts
// are those the program's language reader expects; tests also use these writers to build broken files.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fmsave::game {

inline constexpr uint8_t kNeutral = 16;

// One zstd frame of `data` (content size in the header).
std::string zstd_frame(std::string_view data, int level = 3);
// One zstd frame holding `data` in stored blocks, so its bytes appear verbatim inside the frame.
std::string stored_frame(std::string_view data);

// Data frames followed by their seek table (a skippable frame). Entries may be edited before bytes().
class SeekableContainer {
 public:
  struct Entry {
    uint32_t compressed = 0, decompressed = 0, checksum = 0;
  };
  explicit SeekableContainer(bool checksums = false) : checksums_(checksums) {}
  // A ready frame and the content size its entry declares.
  void add_frame(std::string frame, uint32_t decompressed);
  // `content` cut into frames of at most `frame_size` bytes, each compressed on its own.
  void add(std::string_view content, size_t frame_size = 1 << 16, int level = 3);
  std::vector<Entry>& entries() { return entries_; }
  std::string frames() const;
  std::string seek_table() const;
  std::string bytes() const { return frames() + seek_table(); }

 private:
  bool checksums_;
  std::vector<std::string> frames_;
  std::vector<Entry> entries_;
};

// One language block: records of 0..n forms and the index entries that point at them.
class LanguageBlockWriter {
 public:
  explicit LanguageBlockWriter(std::string name) : name_(std::move(name)) {}
  // Returns the record's number.
  size_t add_record(std::vector<std::string> forms);
  // An index entry for a record; `shared` sets the value's bit 31.
  void add_entry(uint32_t key, uint8_t flag, size_t record, bool shared = false);
  // An index entry with the value written as given (for entries that point nowhere).
  void add_raw_entry(uint32_t key, uint8_t flag, uint32_t value);
  // A one-form record under `key` and `flag`.
  void add_text(uint32_t key, std::string text, uint8_t flag = kNeutral);
  // Added to the size field, moving where the reader looks for the index.
  int64_t size_adjust = 0;
  std::string bytes() const;
  size_t records() const { return records_.size(); }

 private:
  struct IndexEntry {
    uint32_t key;
    uint8_t flag;
    bool raw;
    uint64_t value;  // record number, or the raw value
    bool shared;
  };
  std::string name_;
  std::vector<std::vector<std::string>> records_;
  std::vector<IndexEntry> index_;
};

// One competition of a database-name table; flag bytes follow each of the three names.
struct CompetitionName {
  uint32_t id = 0;
  std::string long_name, short_name, abbreviation;
  std::array<uint8_t, 3> flags{0, 0, 0};
};
// A section: its tag, four unread bytes, then `payload`.
std::string tad_section(std::string_view payload);
// A competition table section (the records back to back after the tag and four unread bytes).
std::string competition_section(const std::vector<CompetitionName>& records);
// lang_db.dat: `content` cut into zstd frames of at most `frame_size` bytes with `gap` written before,
// between and after the frames (it must not hold the frame magic).
std::string tad_file(std::string_view content, size_t frame_size, std::string_view gap);

// The fixed records the reader recognises tables by: database id 1 in the English table, and the
// Turkish table's top flight.
CompetitionName english_marker();
CompetitionName turkish_marker();

}  // namespace fmsave::game
