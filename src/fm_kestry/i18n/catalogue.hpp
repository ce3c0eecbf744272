#pragma once
// The cache trigger of the game-text caches, as far as this build has it: the install folder is found
// and the game files are checked, but the language-file reader is not part of this build yet.
#include <filesystem>

namespace fmk::i18n {

namespace fs = std::filesystem;

inline constexpr const char* LOCAL_GAME = "local_game.json";
inline constexpr const char* READER_MISSING =
    "FM27 game-text reader is not installed at fm_kestry/i18n/fm27_game_text; language cache was not built.";

// DEFAULT_INSTALL, replaced by a non-empty install_dir of local_game.json (found through config_file
// under the install root). `strict`: a local_game.json that cannot be read or parsed raises instead of
// leaving the default in force.
fs::path game_install_dir(bool strict = false);

// Rebuilds the caches when their inputs changed. Fails with a file error when languages.fmf or
// lang_db.dat is missing, with the parse error of a malformed local_game.json, and otherwise with a
// RuntimeError (READER_MISSING) while the reader is not built.
void build_game_cache();

}  // namespace fmk::i18n
