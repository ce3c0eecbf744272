#pragma once
// Small stand-in game files for the localisation tests, made with the game-file writers.
#include <filesystem>
#include <string>
#include <vector>

#include "fm_kestry/i18n/fm27_game_text.hpp"
#include "fmsave/game_files.hpp"
#include "support/scratch.hpp"

namespace fmk::testing {

namespace game = fmsave::game;

// The blocks "English" and "Türkçe" with three keys each (one Turkish text is only a hidden token) and
// a key nobody requests.
inline std::string small_language_content() {
  game::LanguageBlockWriter en("English"), tr("Türkçe");
  en.add_text(7, "Seven");
  en.add_text(30001, "Squad");
  en.add_text(52023, "Winger");
  en.add_text(99, "Unrequested");
  tr.add_text(7, "[%x-hidden]");
  tr.add_text(30001, "Kadro");
  tr.add_text(52023, "Kanat Oyuncusu");
  tr.add_text(99, "İstenmeyen");
  return "lead-in bytes " + en.bytes() + "between " + tr.bytes() + " trailing";
}

inline std::string seekable(const std::string& content, bool checksums = false, size_t frame = 64) {
  game::SeekableContainer c(checksums);
  c.add(content, frame);
  return c.bytes();
}

// English table first, a table with declension flags, then the Turkish table; a club section before.
inline std::string small_tad_content(uint8_t turkish_flag = 0) {
  std::vector<game::CompetitionName> en{game::english_marker(), {510224, "Veltmark Premier Division", "Premier Division", "VPD"}};
  std::vector<game::CompetitionName> el{game::english_marker(), {510224, "Veltmark Premier Division", "Premier", "VPD", {5, 0, 0}}};
  std::vector<game::CompetitionName> tr{game::english_marker(), game::turkish_marker(),
                                        {510224, "Veltmark Premier Ligi", "Premier Lig", "VPL", {0, turkish_flag, 0}}};
  return game::tad_section(std::string("Ravheim FK\0Kaldburg", 19)) + game::competition_section(en) +
         game::competition_section(el) + game::competition_section(tr);
}

inline void write_game(const fs::path& install, const std::string& fmf, const std::string& tad) {
  write_text(install / std::string(i18n::LANGUAGES_FMF), fmf);
  write_text(install / std::string(i18n::LANG_DB), tad);
}

inline void write_small_game(const fs::path& install) {
  write_game(install, seekable(small_language_content()), game::tad_file(small_tad_content(), 40, "gap"));
}

}  // namespace fmk::testing
