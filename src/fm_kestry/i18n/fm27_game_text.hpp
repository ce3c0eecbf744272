#pragma once
// Where the game keeps the files the language caches are read from (the reader itself is not built yet).
#include <string_view>

namespace fmk::i18n {

// The game's folder in the default Steam library; local_game.json may name another.
inline constexpr std::string_view DEFAULT_INSTALL =
    "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Football Manager 27";
// Below the install folder.
inline constexpr std::string_view LANGUAGES_FMF = "data/game_simulation/languages.fmf";
inline constexpr std::string_view LANG_DB = "shared/data/database/db/2700/2700_fm/lang_db.dat";

}  // namespace fmk::i18n
