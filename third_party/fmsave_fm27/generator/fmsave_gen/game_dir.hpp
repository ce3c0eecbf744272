#pragma once
// The stand-in game installation of a generated world: the language file with the blocks "English",
// "English (US)" and "Türkçe", and the database-name file with the world's named competitions.
#include <cstddef>
#include <filesystem>

#include "fmsave_gen/generator.hpp"

namespace fmsave::gen {

struct GameDirSummary {
  size_t languages = 0, keys = 0, competitions = 0;  // keys: index entries of each block
};

// Writes <dir>/data/game_simulation/languages.fmf and <dir>/shared/data/database/db/2700/2700_fm/
// lang_db.dat. Same options, same bytes. The role names come from the roles catalogue in the
// options' config folder.
GameDirSummary write_game_dir(const GenerateOptions& options, const std::filesystem::path& dir);

}  // namespace fmsave::gen
