// The language-cache build on a full-size stand-in install (21 languages of 60,000 keys each), its
// peak memory, and 1,000 warm UI-text lookups.
// Usage: bench_i18n [keys per language]   (default: 60000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/i18n/catalogue.hpp"
#include "fm_kestry/i18n/fm27_game_text.hpp"
#include "fmsave/game_files.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
namespace game = fmsave::game;
namespace i18n = fmk::i18n;

// Texts of realistic length; a few keys carry gendered forms and person variants.
void write_install(const fs::path& install, uint32_t keys) {
  std::string content = "inner files before the language data";
  uint64_t state = 2710;
  // A simple generator whose unsigned arithmetic wraps at 64 bits by definition. With its fixed
  // start it gives the same text lengths in every run: 8 to 37 padding characters per text.
  auto next = [&] { return state = state * 6364136223846793005ULL + 1442695040888963407ULL; };
  for (const auto& [name, code] : i18n::LANGUAGE_CODES()) {
    game::LanguageBlockWriter b{std::string(name)};
    for (uint32_t k = 0; k < keys; ++k) {
      std::string text = std::string(code) + " text " + std::to_string(k) + " " + std::string(8 + next() % 30, 'x');
      // Every fiftieth key, from 0 on, gets two entries in place of one: the first points to a
      // record with two forms, the second to a record with one. With 60,000 keys that is 1,200
      // such keys per language.
      if (k % 50 == 0) {
        b.add_entry(k, 1, b.add_record({text, text + " (his)"}));
        b.add_entry(k, 2, b.add_record({text + " (her)"}));
      } else {
        b.add_text(k, std::move(text));
      }
    }
    // The blocks of all languages lie one after another in a single buffer, which is compressed as
    // a whole below.
    content += b.bytes();
  }
  game::SeekableContainer c(true);
  c.add(content, 1 << 17, 1);
  fmk::atomic_write(install / std::string(i18n::LANGUAGES_FMF), c.bytes());

  // Each list opens with its marker entries, ahead of the 2,000 made-up competitions. Both lists
  // use the same ids, so each competition has an English and a Turkish name.
  std::vector<game::CompetitionName> en{game::english_marker()}, tr{game::english_marker(), game::turkish_marker()};
  for (uint32_t id = 510000; id < 512000; ++id) {
    en.push_back({id, "Competition " + std::to_string(id), "Comp", "C"});
    tr.push_back({id, "Turnuva " + std::to_string(id), "Turnuva", "T"});
  }
  const std::string tad = game::competition_section(en) + game::competition_section(tr);
  fmk::atomic_write(install / std::string(i18n::LANG_DB), game::tad_file(tad, 1 << 16, "between"));
  std::printf("stand-in install: %zu languages x %u keys, languages.fmf %.1f MiB (%.1f MiB decompressed)\n",
              i18n::LANGUAGE_CODES().size(), keys, fs::file_size(install / std::string(i18n::LANGUAGES_FMF)) / 1048576.0,
              content.size() / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t keys = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 60000;
  const fs::path dir = fs::temp_directory_path() / ("bench_i18n_" + std::to_string(getpid()));
  const fs::path install = dir / "game", cache = dir / "cache";
  // Written in a child, so the writer's memory stays out of the build's peak.
  int status = fmk::bench::run_in_child("writing the stand-in install", [&] { write_install(install, keys); });

  // About what a build requests: the catalogue's and the roles' keys, a few hundred competitions.
  std::set<int64_t> wanted, competitions;
  // Spreads 120 keys evenly over the range: with 60,000 keys the step is 501 and the last key
  // 59,619. With small counts the last ones fall outside it; 600 keys give a step of 6 and a last
  // key of 714.
  for (uint32_t k = 0; k < 120; ++k) wanted.insert(static_cast<int64_t>(k) * (keys / 120 + 1));
  for (int64_t id = 510000; id < 510300; ++id) competitions.insert(id);
  if (status == 0) {
    // The build runs in its own child, so the peak printed there is its own and the lookups below
    // don't add to it.
    status = fmk::bench::run_in_child("the cache build", [&] {
      const auto t0 = std::chrono::steady_clock::now();
      const auto manifest = i18n::build_cache(install, wanted, cache, competitions);
      std::printf("build_cache: %.2f s, peak %.0f MiB (aim: < 5 s, < 1024 MiB); %zu language files\n",
                  fmk::bench::seconds_since(t0), fmk::bench::peak_mib(), manifest.at("languages").size());
    });
  }

  if (status == 0) {
    // Warm lookups through the shipped catalogue, in Turkish, from a cache holding every catalogue key.
    const auto catalogue = i18n::load_catalogue();
    std::string strings;
    std::vector<std::string> ids;
    for (auto it = catalogue->doc().begin(); it != catalogue->doc().end(); ++it) {
      ids.push_back(it.key());
      // Entries without a game key stay in ids but get no string, so the lookups cover both kinds.
      // The number is quoted because JSON object keys must be strings.
      if (const auto* key = fmk::jfind(*it, "fm_key"))
        strings += (strings.empty() ? "" : ", ") + std::string("\"") + std::to_string(key->get<int64_t>()) + "\": \"Türkçe\"";
    }
    // Takes the place of any Turkish file the build left in the cache, so it has to come after the
    // build.
    fmk::atomic_write(cache / "tr.json", "{\"language\": \"Türkçe\", \"strings\": {" + strings + "}}");
    // One id the catalogue lacks, so the lookup of an unknown text is timed too. It is the reason
    // for the minus one in the printed count.
    ids.push_back("Not in the catalogue");
    size_t chars = 0;
    // One untimed pass over every id, so that first-use costs fall outside the measurement. The
    // character total is printed at the end, which keeps the calls from being optimised away.
    for (const auto& id : ids) chars += i18n::t(id, "tr", nullptr, cache).size();  // warm-up
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) chars += i18n::t(ids[static_cast<size_t>(i) % ids.size()], "tr", nullptr, cache).size();
    std::printf("1,000 warm t lookups (catalogue of %zu ids, loaded per call): %.2f ms (aim: < 5 ms) [%zu chars]\n",
                ids.size() - 1, fmk::bench::seconds_since(t0) * 1000, chars);
  }
  fs::remove_all(dir);
  return status;
}
