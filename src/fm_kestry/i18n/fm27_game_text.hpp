#pragma once
// Reads the installed game's language file (languages.fmf, seekable zstd containers holding one block
// per language) and its database-name file (lang_db.dat, zstd frames holding the competition tables),
// and writes the few texts the dashboard needs into small JSON caches. Both files are outside input:
// every size, offset, count and index entry is checked before it is used.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::i18n {

namespace fs = std::filesystem;

// The game's folder in the default Steam library; local_game.json may name another.
inline constexpr std::string_view DEFAULT_INSTALL =
    "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Football Manager 27";
// Below the install folder.
inline constexpr std::string_view LANGUAGES_FMF = "data/game_simulation/languages.fmf";
inline constexpr std::string_view LANG_DB = "shared/data/database/db/2700/2700_fm/lang_db.dat";

// The variant flag of a string's neutral (ungendered) form.
inline constexpr int NEUTRAL = 16;
// No game file, no decompressed content and no sum of declared sizes may exceed this: nothing is
// allocated from a size the file states until it is checked against it.
inline constexpr uint64_t MAX_GAME_DATA = uint64_t{1} << 30;
// The fingerprint covers this many leading bytes of languages.fmf plus its length.
inline constexpr uint64_t FINGERPRINT_PREFIX = 1048576;

// Block name (exact bytes) -> UI language code, for the 21 languages the game ships.
const std::vector<std::pair<std::string_view, std::string_view>>& LANGUAGE_CODES();
// The code of a block name; KeyError-free: no value for an unknown name.
std::optional<std::string_view> _slug(std::string_view name);

struct LanguageBlock {
  // The key's variants in the order the index first lists them: (flag, texts of the record).
  using Variants = std::vector<std::pair<uint8_t, std::vector<std::string>>>;

  std::string name;
  std::unordered_map<uint32_t, Variants> strings;

  // The neutral variant's first text when it has one, else the first listed variant's first text;
  // hidden-token markup removed when `strip_tokens`. No value for an unknown key or an empty record.
  std::optional<std::string> text(uint32_t key, bool strip_tokens = true) const;
};

// Deletes every hidden-token markup ("[%...-hidden]") and keeps the text around it as it is.
std::string strip_hidden_tokens(std::string_view text);

// One data frame of a seekable container: where it starts in the file and its two sizes.
struct SeekableFrame {
  uint64_t start = 0;
  uint32_t compressed = 0;
  uint32_t decompressed = 0;
};
// The frames of every valid seek table, containers ordered by their first frame. A magic that does not
// lead to a valid table is ignored. ValueError when the declared sizes together exceed MAX_GAME_DATA.
std::vector<SeekableFrame> _seekable_frames(std::string_view file);

// The concatenated content of every data frame. ValueError "frame at P: got != expected" when a frame
// yields another length than its entry says (decompression stops at the entry's size plus the limit),
// and a ValueError naming the frame when it does not decompress.
std::string decompress_seekable(std::string_view file);

// The language blocks of decompressed content, in tag order. `only`: language names to parse (others
// are skipped unchecked); `keys`: the keys whose records are decoded (all when absent). Every parsed
// block's record walk and index are checked in full.
std::vector<LanguageBlock> parse_language_blocks(std::string_view content,
                                                 const std::optional<std::set<std::string>>& only = std::nullopt,
                                                 const std::optional<std::set<int64_t>>& keys = std::nullopt);

// The concatenated output of every zstd frame of lang_db.dat; bytes between frames are skipped, a cut
// last frame gives what it decodes. ValueError for a frame magic that starts no valid frame and when
// the output passes `limit`.
std::string decompress_tad(std::string_view file, uint64_t limit = MAX_GAME_DATA);

using CompetitionTable = std::map<int64_t, std::array<std::string, 3>>;
// Every competition table in section order; a malformed one is an empty table.
std::vector<CompetitionTable> _competition_tables(std::string_view content);
// Exactly two entries: "English" (the first table) and "Türkçe" (the first with the Turkish marker).
std::map<std::string, CompetitionTable> competition_names(std::string_view content);

// SHA-256 over the first FINGERPRINT_PREFIX bytes followed by the decimal length; 16 hex digits.
std::string fingerprint(std::string_view file);
// The same for a file on disk, reading only its first FINGERPRINT_PREFIX bytes.
std::string fingerprint_file(const fs::path& path);

// A game file read whole: FileNotFoundError / OSError, ValueError above MAX_GAME_DATA.
std::string read_game_file(const fs::path& path);

// Extracts the requested keys of every language block and, when `competition_ids` is given and not
// empty, the requested competition names; writes the cache files into `cache_dir` (each atomically,
// manifest.json last) and returns the manifest record.
Json build_cache(const fs::path& install, const std::set<int64_t>& keys, const fs::path& cache_dir,
                 const std::optional<std::set<int64_t>>& competition_ids = std::nullopt);

// The cache files' layouts, shared with the tests that pin them.
std::string language_cache_text(const Json& cache);
std::string competition_cache_text(const CompetitionTable& table, const std::set<int64_t>& ids);
std::string manifest_text(const Json& manifest);

}  // namespace fmk::i18n
