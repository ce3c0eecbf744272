/*
 * Extracts translated texts and competition names from the game's data files and writes them as
 * JSON caches. languages.fmf is split into zstd frames by its seek tables, decompressed into one
 * buffer and scanned for language blocks, whose index maps keys to records. lang_db.dat is
 * decompressed frame by frame and scanned for competition tables. `build_cache` runs the whole
 * path and writes the manifest last. Lengths and offsets come from the files themselves, so the
 * parsers check them against the buffer before reading, and `MAX_GAME_DATA` limits what is loaded.
 */
#include "fm_kestry/i18n/fm27_game_text.hpp"

#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/text.hpp"

namespace fmk::i18n {

namespace {

// The magics are spelled byte by byte in file order. The explicit lengths fix how many bytes each
// view covers.
constexpr std::string_view kFrameMagic{"\x28\xB5\x2F\xFD", 4};
constexpr std::string_view kSkippableMagic{"\x5E\x2A\x4D\x18", 4};
constexpr std::string_view kSeekableMagic{"\xB1\xEA\x92\x8F", 4};
// The literal is split after `\x01` because the following c is a hex digit and would be read as
// part of the escape.
constexpr std::string_view kBlockTag{"\x03\x01" "ctl.", 6};
constexpr std::string_view kSectionTag{"\x03\x01" "tad.\xA9\x0E", 8};
// A tagged section counts as a competition table only if its first name is this text. The Turkish
// marker and its id then tell which of those tables is the Turkish one.
constexpr std::string_view kEnglishMarker = "Jupiler Pro League";
constexpr std::string_view kTurkishMarker = "Türkiye Süper Ligi";
constexpr int64_t kTurkishMarkerId = 130286;
constexpr uint64_t kMaxNameBytes = 400;

// Reads four bytes, lowest first, whatever the machine's byte order. There is no bounds check: the
// caller must know that `pos + 4` lies within the data.
uint32_t u32(std::string_view s, uint64_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + pos);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint8_t u8(std::string_view s, uint64_t pos) { return static_cast<unsigned char>(s[pos]); }

std::string limit_text() { return std::to_string(MAX_GAME_DATA); }

// Invalid byte sequences become U+FFFD.
std::string decode_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return to_utf8(to_u32(bytes));
}

// Owns one zstd context and frees it on every exit, including the throws of the decoders. Copying
// is disabled because two owners would free the same context.
struct DCtx {
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  DCtx() {
    if (!ctx) throw RuntimeError("zstd decompressor could not be created");
  }
  ~DCtx() { ZSTD_freeDCtx(ctx); }
  DCtx(const DCtx&) = delete;
  DCtx& operator=(const DCtx&) = delete;
};

constexpr size_t kChunk = 1 << 17;

// Decompresses the one frame that `in` holds into `out` (appended), stopping at `expected` bytes:
// anything beyond is only counted (up to the limit), never kept.
void seekable_frame(ZSTD_DCtx* dctx, std::string_view in, uint64_t at, uint32_t expected, std::string& out) {
  // One context serves all frames in turn. The reset drops the state of the previous frame but
  // keeps the context's buffers.
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
  const size_t base = out.size();
  out.resize(base + expected);
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  ZSTD_outBuffer ob{out.data() + base, expected, 0};
  std::unique_ptr<char[]> scratch;
  uint64_t extra = 0;
  size_t r = 1;
  while (true) {
    size_t room = 0;
    // Once the expected bytes are filled, decoding goes on into scratch space, so that the end of
    // the frame is still seen and surplus bytes are counted. A frame declared as 0 bytes goes
    // there at once.
    if (ob.pos < ob.size) {
      r = ZSTD_decompressStream(dctx, &ob, &ib);
      room = ob.size - ob.pos;
    } else {
      if (!scratch) scratch = std::make_unique<char[]>(kChunk);
      ZSTD_outBuffer sb{scratch.get(), kChunk, 0};
      r = ZSTD_decompressStream(dctx, &sb, &ib);
      extra += sb.pos;
      room = sb.size - sb.pos;
      // `expected` is at most the limit, as `_seekable_frames` checks the declared total, so
      // stopping here leads to the size mismatch error below.
      if (extra > MAX_GAME_DATA) break;
    }
    if (ZSTD_isError(r))
      throw ValueError("languages.fmf: frame at " + std::to_string(at) + " does not decompress: " +
                       ZSTD_getErrorName(r));
    if (r == 0) break;
    // Input used up with output room to spare means the decoder wants bytes that do not exist.
    // With a full output buffer it may still hold decoded data, so the loop goes round again.
    if (ib.pos == ib.size && room > 0)
      throw ValueError("languages.fmf: frame at " + std::to_string(at) + " is cut short after " +
                       std::to_string(in.size()) + " bytes");
  }
  // The frame must end exactly where the seek table says; leftover bytes mean that table and data
  // disagree.
  if (r == 0 && ib.pos != ib.size)
    throw ValueError("languages.fmf: frame at " + std::to_string(at) + " ends after " + std::to_string(ib.pos) +
                     " of its " + std::to_string(in.size()) + " bytes");
  const uint64_t got = ob.pos + extra;
  if (got != expected)
    throw ValueError("frame at " + std::to_string(at) + ": " + std::to_string(got) + " != " + std::to_string(expected));
}

std::vector<uint64_t> find_all(std::string_view data, std::string_view needle) {
  std::vector<uint64_t> out;
  // Advances by one byte after a hit, so overlapping occurrences are found too. Positions come out
  // in ascending order.
  for (size_t p = data.find(needle); p != std::string_view::npos; p = data.find(needle, p + 1)) out.push_back(p);
  return out;
}

// A record is a count byte followed by that many texts, each with a 4-byte length in front. Two
// texts of 3 and 5 bytes take 1 + 7 + 9 = 17 bytes.
std::vector<std::string> read_record(std::string_view content, uint64_t pos) {
  // Only called for records the walk has already bounded.
  const uint8_t count = u8(content, pos);
  std::vector<std::string> texts;
  texts.reserve(count);
  uint64_t p = pos + 1;
  for (uint8_t i = 0; i < count; ++i) {
    const uint32_t len = u32(content, p);
    texts.push_back(decode_text(content.substr(p + 4, len)));
    p += 4 + uint64_t{len};
  }
  return texts;
}

// Keeps one entry per flag in order of first appearance. `LanguageBlock::text` depends on both: it
// expects a single neutral entry and otherwise takes the first.
void store(LanguageBlock::Variants& variants, uint8_t flag, std::vector<std::string> texts) {
  for (auto& [f, t] : variants)
    if (f == flag) {
      t = std::move(texts);  // a later entry wins, keeping the first one's place
      return;
    }
  variants.emplace_back(flag, std::move(texts));
}

std::string position_error(std::string_view what, uint64_t at, std::string_view detail) {
  return std::string(what) + " at " + std::to_string(at) + ": " + std::string(detail);
}

}  // namespace

// The names are compared byte for byte with the names in the language blocks, and the codes become
// the cache file names. `build_cache` throws for a block whose name has no row here.
const std::vector<std::pair<std::string_view, std::string_view>>& LANGUAGE_CODES() {
  static const std::vector<std::pair<std::string_view, std::string_view>> codes = {
      {"\u0627\u064E\u0644\u0652\u0639\u064E\u0631\u064E\u0628\u0650\u064A\u064E\u0651\u0629\u064F", "ar"},
      {"简体中文", "zh-Hans"},
      {"Dansk", "da"},
      {"Nederlands", "nl"},
      {"English (US)", "en-US"},
      {"English", "en-GB"},
      {"Français", "fr"},
      {"Deutsch", "de"},
      {"Ελληνικά", "el"},
      {"Bahasa Indonesia", "id"},
      {"Italiano", "it"},
      {"日本語", "ja"},
      {"한국어", "ko"},
      {"Norsk", "no"},
      {"Polski", "pl"},
      {"Português", "pt"},
      {"Русский", "ru"},
      {"Español latinoamericano", "es-419"},
      {"Español", "es"},
      {"Svenska", "sv"},
      {"Türkçe", "tr"},
  };
  return codes;
}

std::optional<std::string_view> _slug(std::string_view name) {
  for (const auto& [n, code] : LANGUAGE_CODES())
    if (n == name) return code;
  return std::nullopt;
}

// Removes markups that end in "-hidden" and keeps all others. In "[%x-hidden]Cup [%team]" the
// first closes at offset 10, so copying resumes at 11 and the result is "Cup [%team]". A markup
// that is never closed stays in the text.
std::string strip_hidden_tokens(std::string_view text) {
  std::string out;
  size_t from = 0;  // copied up to here
  size_t search = 0;
  while (true) {
    const size_t open = text.find("[%", search);
    if (open == std::string_view::npos) break;
    const size_t close = text.find(']', open + 2);
    if (close == std::string_view::npos) break;
    // No "]" can lie inside a markup, so every "[%" before this "]" ends here or nowhere.
    const std::string_view inner = text.substr(open + 2, close - open - 2);
    if (inner.ends_with("-hidden")) {
      out.append(text.substr(from, open - from));
      from = close + 1;
    }
    search = close + 1;
  }
  out.append(text.substr(from));
  return out;
}

// Prefers the neutral variant if it holds a text, else takes the first stored one. Only the first
// text of the chosen variant is returned, and a variant without texts gives no value.
std::optional<std::string> LanguageBlock::text(uint32_t key, bool strip_tokens) const {
  const auto it = strings.find(key);
  if (it == strings.end() || it->second.empty()) return std::nullopt;
  const std::vector<std::string>* chosen = nullptr;
  for (const auto& [flag, texts] : it->second)
    if (flag == NEUTRAL && !texts.empty()) chosen = &texts;
  if (!chosen) chosen = &it->second.front().second;
  if (chosen->empty()) return std::nullopt;
  return strip_tokens ? strip_hidden_tokens(chosen->front()) : chosen->front();
}

std::vector<SeekableFrame> _seekable_frames(std::string_view file) {
  struct Table {
    uint64_t first;
    std::vector<SeekableFrame> frames;
  };
  std::vector<Table> tables;
  uint64_t declared = 0;
  for (const uint64_t f : find_all(file, kSeekableMagic)) {
    // The entry count and the descriptor byte take up the five bytes before the magic. A hit any
    // earlier in the file cannot be the end of a table.
    if (f < 5) continue;
    const uint64_t n = u32(file, f - 5);
    // The descriptor's high bit says that each entry carries a 4-byte checksum after its two
    // sizes. It is stepped over, not verified.
    const uint64_t entry = (u8(file, f - 1) & 0x80) ? 12 : 8;
    // An 8-byte header, the entries and 5 footer bytes precede the magic. Two entries of 8 bytes
    // give 16 + 13 = 29, so the table starts 29 bytes before `f`.
    const uint64_t table = n * entry + 9 + 8 - 4;  // from the skippable frame's start to the magic
    // The magic may turn up by chance inside compressed data, so a hit that does not fit is
    // skipped and not treated as an error. This test also bounds `n` by the file size before
    // memory is reserved.
    if (table > f) continue;
    const uint64_t s = f - table;
    if (file.substr(s, 4) != kSkippableMagic) continue;
    uint64_t compressed = 0, content = 0;
    std::vector<SeekableFrame> frames;
    frames.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t e = s + 8 + i * entry;
      SeekableFrame fr;
      fr.compressed = u32(file, e);
      fr.decompressed = u32(file, e + 4);
      compressed += fr.compressed;
      content += fr.decompressed;
      frames.push_back(fr);
    }
    if (compressed > s) continue;
    // The frames lie directly before their table, so the start of the first follows from the sum
    // of sizes. With sizes 100 and 50 and a table at 1000, they start at 850 and 950. A table
    // without entries points at its own header and fails the magic test.
    uint64_t at = s - compressed;
    if (file.substr(at, 4) != kFrameMagic) continue;
    for (auto& fr : frames) {
      fr.start = at;
      at += fr.compressed;
    }
    declared += content;
    // The total runs over all accepted tables and is checked before any output is allocated.
    if (declared > MAX_GAME_DATA)
      throw ValueError("languages.fmf: seek table at " + std::to_string(s) + " brings the declared content to " +
                       std::to_string(declared) + " bytes, more than the limit of " + limit_text());
    tables.push_back({s - compressed, std::move(frames)});
  }
  std::stable_sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) { return a.first < b.first; });
  std::vector<SeekableFrame> out;
  for (auto& t : tables) out.insert(out.end(), t.frames.begin(), t.frames.end());
  return out;
}

// Joins the frames in the order `_seekable_frames` gives. That function has already bounded the
// total, so the sizes reserved here stay within the limit. A file without a usable seek table
// gives an empty string.
std::string decompress_seekable(std::string_view file) {
  const auto frames = _seekable_frames(file);
  uint64_t total = 0;
  for (const auto& f : frames) total += f.decompressed;
  std::string out;
  out.reserve(total);
  DCtx dctx;
  for (const auto& f : frames) seekable_frame(dctx.ctx, file.substr(f.start, f.compressed), f.start, f.decompressed, out);
  return out;
}

std::vector<LanguageBlock> parse_language_blocks(std::string_view content,
                                                 const std::optional<std::set<std::string>>& only,
                                                 const std::optional<std::set<int64_t>>& keys) {
  std::vector<LanguageBlock> blocks;
  const uint64_t size = content.size();
  // Relative to the tag at `t`, the block size is at 8, the name length `n` at 16, the name at 20
  // and the records at 24 + n; the index starts at 8 + block size. For t = 100, n = 7 and a size
  // of 1000, the records start at 131 and the index at 1108. Unlike a stray seek-table magic, a
  // tag that does not fit raises an error.
  for (const uint64_t t : find_all(content, kBlockTag)) {
    if (t + 20 > size) throw ValueError(position_error("language block", t, "header runs past the end of the data"));
    const uint64_t block_size = u32(content, t + 8);
    const uint64_t n = u32(content, t + 16);
    if (t + 24 + n > size)
      throw ValueError(position_error("language block", t, "name of " + std::to_string(n) +
                                                                " bytes runs past the end of the data"));
    const std::string_view name_bytes = content.substr(t + 20, n);
    if (!is_valid_utf8(name_bytes))
      throw ValueError(position_error("language block", t, "language name is not valid UTF-8"));
    std::string name(name_bytes);
    // Blocks that were not asked for are left before their records and index are checked.
    if (only && !only->count(name)) continue;

    const uint64_t index = t + 8 + block_size;
    const uint64_t region = t + 24 + n;
    if (index + 4 > size)
      throw ValueError(name + ": index at " + std::to_string(index) + " lies past the end of the data at " +
                       std::to_string(size));

    // The walk: every record's start, relative to the region; lengths read only.
    std::vector<uint64_t> starts;
    // `starts` grows in ascending order, which the binary search below requires. If the region
    // begins past the index, the loop does not run and the comparison after it throws.
    uint64_t p = region;
    while (p < index) {
      starts.push_back(p - region);
      const uint8_t count = u8(content, p);
      uint64_t q = p + 1;
      for (uint8_t i = 0; i < count && q <= index; ++i) {
        // Too little room for another length pushes `q` beyond the index, so the walk ends with
        // `p` different from `index` and is reported. The sums are 64-bit, so a huge length cannot
        // wrap around.
        if (q + 4 > index) {
          q += 4;
          break;
        }
        q += 4 + uint64_t{u32(content, q)};
      }
      p = q;
    }
    if (p != index)
      throw ValueError(name + ": record region ends at " + std::to_string(p) + ", index at " + std::to_string(index));

    const uint64_t m = u32(content, index);
    if (index + 4 + m * 8 > size)
      throw ValueError(name + ": " + std::to_string(m) + " index entries at " + std::to_string(index + 4) +
                       " run past the end of the data at " + std::to_string(size));
    LanguageBlock block;
    block.name = std::move(name);
    uint64_t unresolved = 0;
    for (uint64_t i = 0; i < m; ++i) {
      const uint64_t e = index + 4 + i * 8;
      // The low 24 bits are the key and the top byte is the flag: 0x02000123 means key 291 with
      // flag 2.
      const uint32_t key = u32(content, e) & 0xFFFFFF;
      const uint8_t flag = u8(content, e + 3);
      // Stored offsets count from `t + 8`, the same origin as the block size, while `starts`
      // counts from the record region, which lies n + 16 further on. With n = 7 a stored 23 is the
      // first record. The signed type lets a smaller offset show up as negative.
      const int64_t rel = int64_t{u32(content, e + 4) & 0x7FFFFFFF} - static_cast<int64_t>(n + 16);
      // Only offsets where the walk saw a record begin are accepted, and this is what lets
      // `read_record` go without bounds checks. It comes before the key filter, so a bad entry for
      // an unrequested key is reported as well.
      if (rel < 0 || !std::binary_search(starts.begin(), starts.end(), static_cast<uint64_t>(rel))) {
        ++unresolved;
        continue;
      }
      if (keys && !keys->count(key)) continue;
      store(block.strings[key], flag, read_record(content, region + static_cast<uint64_t>(rel)));
    }
    if (unresolved)
      throw ValueError(block.name + ": " + std::to_string(unresolved) + " index entries do not resolve");
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::string decompress_tad(std::string_view file, uint64_t limit) {
  std::string out;
  DCtx dctx;
  std::unique_ptr<char[]> chunk = std::make_unique<char[]>(kChunk);
  // No seek table is used here: each frame is found by its magic, and the decoder tells where it
  // ends.
  for (size_t p = file.find(kFrameMagic); p != std::string_view::npos; ) {
    ZSTD_DCtx_reset(dctx.ctx, ZSTD_reset_session_only);
    ZSTD_inBuffer ib{file.data() + p, file.size() - p, 0};
    uint64_t used = 0;
    while (true) {
      ZSTD_outBuffer ob{chunk.get(), kChunk, 0};
      const size_t r = ZSTD_decompressStream(dctx.ctx, &ob, &ib);
      if (ZSTD_isError(r))
        throw ValueError("lang_db.dat: frame at " + std::to_string(p) + " does not decompress: " + ZSTD_getErrorName(r));
      // Checked before appending, so the output does not grow past the limit.
      if (out.size() + ob.pos > limit)
        throw ValueError("lang_db.dat: frame at " + std::to_string(p) + " takes the content past the limit of " +
                         std::to_string(limit) + " bytes");
      out.append(chunk.get(), ob.pos);
      if (r == 0) {
        used = ib.pos;
        break;
      }
      if (ib.pos == ib.size && ob.pos < ob.size) {
        used = ib.size;  // a cut last frame: what it decoded counts, and the walk ends
        break;
      }
    }
    if (p + used >= file.size()) break;
    // The search resumes after the bytes this frame used, skipping whatever lies between frames.
    // At least the 4 magic bytes are passed, so the same hit is not found again.
    p = file.find(kFrameMagic, p + std::max<uint64_t>(used, 4));
  }
  return out;
}

std::vector<CompetitionTable> _competition_tables(std::string_view content) {
  std::vector<uint64_t> bounds = find_all(content, kSectionTag);
  const uint64_t size = content.size();
  std::vector<CompetitionTable> tables;
  for (size_t i = 0; i < bounds.size(); ++i) {
    const uint64_t t = bounds[i];
    // A section reaches to the next tag, or to the end of the data for the last one.
    const uint64_t end = i + 1 < bounds.size() ? bounds[i + 1] : size;
    // Entries start 12 bytes after the tag with a 4-byte id, followed by the length of the first
    // name. Sections whose first id is not 1 are some other kind and are left out.
    if (t + 20 > size || u32(content, t + 12) != 1) continue;
    const uint64_t first_len = u32(content, t + 16);
    if (t + 20 + first_len > size || content.substr(t + 20, first_len) != kEnglishMarker) continue;

    CompetitionTable table;
    bool malformed = false;
    // Each entry is an id and three names, each name with a length in front and a flag byte
    // behind. Eight or fewer bytes left before the end are taken as a tail, not as an entry.
    for (uint64_t p = t + 12; p + 8 < end;) {
      if (p + 4 > size) {
        malformed = true;
        break;
      }
      const int64_t id = u32(content, p);
      p += 4;
      std::array<std::string, 3> names;
      for (auto& name : names) {
        if (p + 4 > size) {
          malformed = true;
          break;
        }
        const uint64_t len = u32(content, p);
        // An overlong name, invalid UTF-8 or an unexpected flag shows that the walk has lost its
        // place, so it stops here and does not collect garbage.
        if (len > kMaxNameBytes || p + 4 + len + 1 > size) {
          malformed = true;
          break;
        }
        const std::string_view bytes = content.substr(p + 4, len);
        const uint8_t flag = u8(content, p + 4 + len);
        if (!is_valid_utf8(bytes) || (flag > 4 && flag != 255)) {
          malformed = true;
          break;
        }
        name.assign(bytes);
        p += 4 + len + 1;
      }
      if (malformed) break;
      table[id] = std::move(names);
    }
    // A malformed table becomes an empty one but keeps its place, so `competition_names` does not
    // take a later table for the first.
    tables.push_back(malformed ? CompetitionTable{} : std::move(table));
  }
  return tables;
}

std::map<std::string, CompetitionTable> competition_names(std::string_view content) {
  auto tables = _competition_tables(content);
  std::map<std::string, CompetitionTable> out;
  // Copied, not moved, because the loop below searches the same table again. Both names are set
  // even when no table is found, so `build_cache` can use `at` on them.
  out["English"] = tables.empty() ? CompetitionTable{} : tables.front();
  out["Türkçe"] = CompetitionTable{};
  for (auto& table : tables) {
    const auto it = table.find(kTurkishMarkerId);
    if (it != table.end() && it->second[0] == kTurkishMarker) {
      out["Türkçe"] = std::move(table);
      break;
    }
  }
  return out;
}

// Hashes the head of the file plus its size as decimal text and keeps 16 hex digits. The result
// must match `fingerprint_file`: the manifest stores this one, and `build_game_cache` compares it
// with the other.
std::string fingerprint(std::string_view file) {
  std::string data(file.substr(0, FINGERPRINT_PREFIX));
  data += std::to_string(file.size());
  return sha256_hex(data).substr(0, 16);
}

std::string fingerprint_file(const fs::path& path) {
  // One descriptor for the head and the size: its errors say why in the system's words.
  const RegularFile file(path);
  std::string head(FINGERPRINT_PREFIX, '\0');
  // Shrinks the buffer to the bytes actually read, so a file shorter than the prefix hashes the
  // same as in `fingerprint`.
  head.resize(file.read_at(head.data(), head.size(), 0, path));
  head += std::to_string(file.size());
  return sha256_hex(head).substr(0, 16);
}

std::string read_game_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // Refuses an oversized file before loading it. The size is tested again after reading, because
  // the query may fail or the file may grow in between.
  if (!ec && size > MAX_GAME_DATA)
    throw ValueError(path.filename().string() + ": file of " + std::to_string(size) + " bytes is larger than the limit of " +
                     limit_text());
  std::string data = read_file(path);
  if (data.size() > MAX_GAME_DATA)
    throw ValueError(path.filename().string() + ": file is larger than the limit of " + limit_text());
  return data;
}

std::string language_cache_text(const Json& cache) {
  JsonStyle style;
  style.indent = 0;
  style.trailing_newline = false;
  return dump_json(cache, style);
}

std::string competition_cache_text(const CompetitionTable& table, const std::set<int64_t>& ids) {
  Json out = Json::object();
  // Follows the requested ids, so an id that the table lacks is simply absent from the output.
  for (const int64_t id : ids) {
    const auto it = table.find(id);
    if (it != table.end()) out[std::to_string(id)] = Json::array({it->second[0], it->second[1], it->second[2]});
  }
  return dump_json(out, kCellStyle);
}

std::string manifest_text(const Json& manifest) {
  JsonStyle style;
  style.indent = 1;
  style.trailing_newline = false;
  return dump_json(manifest, style);
}

Json build_cache(const fs::path& install, const std::set<int64_t>& keys, const fs::path& cache_dir,
                 const std::optional<std::set<int64_t>>& competition_ids) {
  const fs::path fmf = install / fs::path(LANGUAGES_FMF);
  const std::string file = read_game_file(fmf);
  const std::string fp = fingerprint(file);
  std::vector<LanguageBlock> blocks;
  {
    // The scope frees the decompressed content before the caches are written; the blocks hold
    // their own copies of the texts.
    const std::string content = decompress_seekable(file);
    blocks = parse_language_blocks(content, std::nullopt, keys);
  }
  fs::create_directories(cache_dir);

  Json items = Json::array();
  for (const auto& block : blocks) {
    const auto code = _slug(block.name);
    if (!code) throw ValueError("unknown FM27 language block '" + block.name + "'; add it to LANGUAGE_CODES");
    Json strings = Json::object();
    for (const int64_t key : keys) {
      // The index has 24-bit keys, so others cannot match. Without this test the cast would fold
      // 4294967301 onto key 5 and fetch a foreign text.
      if (key < 0 || key > 0xFFFFFF) continue;
      if (auto text = block.text(static_cast<uint32_t>(key))) strings[std::to_string(key)] = std::move(*text);
    }
    // Counted before `strings` is moved into the cache object, after which its size could no
    // longer be relied on.
    const size_t count = strings.size();
    Json cache = Json::object();
    cache["language"] = block.name;
    cache["source"] = fmf.string();
    cache["fingerprint"] = fp;
    cache["strings"] = std::move(strings);
    const std::string file_name = std::string(*code) + ".json";
    atomic_write(cache_dir / file_name, language_cache_text(cache));
    items.push_back(Json{{"name", block.name}, {"file", file_name}, {"keys", count}});
  }

  // lang_db.dat is read only when competition ids are requested.
  if (competition_ids && !competition_ids->empty()) {
    const auto names = competition_names(decompress_tad(read_game_file(install / fs::path(LANG_DB))));
    atomic_write(cache_dir / "competitions_en-GB.json", competition_cache_text(names.at("English"), *competition_ids));
    atomic_write(cache_dir / "competitions_tr.json", competition_cache_text(names.at("Türkçe"), *competition_ids));
  }

  // Written after all cache files, so a build that throws earlier leaves the previous manifest,
  // with its old fingerprint, in place.
  Json manifest = Json::object();
  manifest["fingerprint"] = fp;
  manifest["languages"] = std::move(items);
  atomic_write(cache_dir / "manifest.json", manifest_text(manifest));
  return manifest;
}

}  // namespace fmk::i18n
