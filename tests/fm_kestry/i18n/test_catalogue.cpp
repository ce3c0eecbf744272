/*
 * Checks how interface texts are looked up and how the caches behind them are built from the
 * game's language files. The lookup tests write catalogue and cache files by hand and ask for
 * single texts; the trigger tests let build_game_cache make those caches and then change one input
 * at a time to see whether it builds again. Later tests compare the shipped catalogues with a
 * generated install and run the i18n commands from end to end. Files live in scratch folders, and
 * modification times are set by hand where freshness depends on them.
 */
#include "fm_kestry/i18n/catalogue.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/i18n/fm27_game_text.hpp"
#include "fm_kestry/i18n/game_fixture.hpp"
#include "fmsave_gen/game_dir.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::i18n {
namespace {

using fmk::testing::read_text;
using fmk::testing::ScratchDir;
using fmk::testing::ScratchInstall;
using fmk::testing::write_text;

// Sets access and modification time alike. The value is split into whole seconds and the rest:
// 1767225600123456789 becomes 1767225600 s and 123456789 ns.
void set_mtime_ns(const fs::path& p, int64_t ns) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = ns / 1000000000;
  ts[0].tv_nsec = ts[1].tv_nsec = ns % 1000000000;
  // A failure here leaves only this helper; the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

int64_t mtime_ns(const fs::path& p) { return file_identity(p).value().mtime_ns; }

// ---- lookups ----

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entries differ in which sources can supply a text. Keys 5, 6 and 7 go with the Turkish
    // cache below, where 5 is a number, 6 is absent and 7 is an empty string.
    write_text(catalogue_path_, R"j({
      "Squad": {"tr": "Kadro (own)", "fm_key": 30001},
      "Plain": "just text",
      "Title": {"en": "Title shown", "tr": "Başlık", "fm_key": 5},
      "NoKey": {"tr": "Anahtarsız", "fm_key": null},
      "EmptyTr": {"tr": "", "fm_key": 6},
      "EmptyGame": {"fm_key": 7}
    })j");
    write_text(cache_ / "tr.json", R"({"language": "Türkçe", "strings": {"30001": "Kadro", "7": "", "5": 12}})");
    write_text(cache_ / "en-GB.json", R"({"language": "English", "strings": {"30001": "Squad from the game"}})");
    write_text(cache_ / "pl.json", R"({"keys": {"30001": "Skład"}})");
    write_text(cache_ / "sv.json", R"({"native_name": "Svenska", "30001": "Trupp"})");
    write_text(cache_ / "ru.json", R"({"language": 5, "strings": ["30001"]})");
    write_text(cache_ / "de.json", "{not json");
    // These files sit in the same folder as the language caches and must not be offered as
    // languages.
    for (const char* other : {"manifest.json", "request.json", "competitions_tr.json"}) write_text(cache_ / other, "{}");
  }
  // dir_ has to stay the first member: members are initialised in the order they are declared, and
  // both paths are built from it.
  ScratchDir dir_;
  fs::path catalogue_path_ = dir_ / "ui_strings.json";
  fs::path cache_ = dir_ / "cache";
};

TEST_F(LookupTest, TheGameTextThenTheOwnTurkishThenEnglish) {
  const auto catalogue = load_catalogue(catalogue_path_);
  struct Case {
    const char* id;
    const char* language;
    const char* text;
  };
  // The two empty texts behave differently. EmptyTr has an empty Turkish text of its own and no
  // game text, so it falls through to the id, while the empty game text of EmptyGame wins and is
  // shown. For Title the cache holds the number 12 under key 5, which is no text, so the
  // catalogue's Turkish is used.
  const Case cases[] = {
      {"Unknown", "tr", "Unknown"},
      {"Plain", "tr", "Plain"},  // an entry that is no object is no entry
      {"Squad", "en-GB", "Squad"},  // English never reads a cache
      {"Squad", "en", "Squad"},
      {"Squad", "tr", "Kadro"},  // the game's Turkish beats the catalogue's
      {"Title", "tr", "Başlık"},  // a key without a text in the cache
      {"Title", "en-GB", "Title shown"},
      {"Title", "de", "Title shown"},  // the catalogue's Turkish is for Turkish only
      {"NoKey", "tr", "Anahtarsız"},
      {"NoKey", "de", "NoKey"},
      {"EmptyTr", "tr", "EmptyTr"},
      {"EmptyGame", "tr", ""},  // an empty game text is a text
      {"Squad", "pl", "Skład"},  // strings under "keys"
      {"Squad", "sv", "Trupp"},  // the whole object as the map
      {"Squad", "ru", "Squad"},  // a strings member that is no object
      {"Squad", "de", "Squad"},  // not valid JSON
      {"Squad", "it", "Squad"},  // no file
  };
  for (const Case& c : cases) EXPECT_EQ(t(c.id, c.language, catalogue.get(), cache_), c.text) << c.id << " " << c.language;
}

TEST_F(LookupTest, LanguagesOfferedAndCoverage) {
  // tr is named by its language member, sv by native_name, and pl, which names itself nowhere, by
  // its English menu name. ru has no usable strings and de is not JSON, so both are left out.
  // English is listed although its cache is not read for lookups.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"en-GB", "English"}, {"pl", "Polish"}, {"sv", "Svenska"}, {"tr", "Türkçe"}};
  EXPECT_EQ(available_languages(cache_), expected);
  // Without a cache folder the list is empty, English included.
  EXPECT_TRUE(available_languages(dir_ / "missing").empty());

  const auto catalogue = load_catalogue(catalogue_path_);
  // English counts no entry as translated, even though en-GB.json holds a text for key 30001.
  const Coverage en = coverage(catalogue.get(), "en-GB", cache_);
  EXPECT_EQ(en.translated, 0u);
  EXPECT_EQ(en.total, 6u);
  EXPECT_EQ(en.missing.size(), 6u);
  const Coverage tr = coverage(catalogue.get(), "tr", cache_);
  EXPECT_EQ(tr.translated, 2u);  // Squad and EmptyGame; the own Turkish texts do not count
  // The ids come in the order of the catalogue file, not sorted by name.
  EXPECT_EQ(tr.missing, (std::vector<std::string>{"Plain", "Title", "NoKey", "EmptyTr"}));
}

TEST_F(LookupTest, AChangedFileShowsOnTheNextCall) {
  const auto first = load_catalogue(catalogue_path_);
  EXPECT_EQ(first->size(), 6u);
  const int64_t when = mtime_ns(catalogue_path_);

  // Same size, new modification time: read again.
  std::string text = read_text(catalogue_path_);
  text.replace(text.find("Kadro (own)"), 11, "Takım (own)");
  write_text(catalogue_path_, text);
  // Moving the time on by a full second makes the change visible even if both writes fall within
  // the same tick of the file system's clock.
  set_mtime_ns(catalogue_path_, when + 1000000000);
  const auto second = load_catalogue(catalogue_path_);
  EXPECT_EQ(t("Squad", "it", second.get(), cache_), "Squad");
  // The entry is read directly because t() in Turkish would answer with the cached game text
  // "Kadro" and hide the change.
  EXPECT_EQ(jstr(*second->entry("Squad"), "tr"), "Takım (own)");

  // A cache file rewritten with another size.
  write_text(cache_ / "tr.json", R"({"strings": {"30001": "Kadromuz"}})");
  EXPECT_EQ(t("Squad", "tr", second.get(), cache_), "Kadromuz");

  // A catalogue that is an array, broken or empty gives an empty catalogue and no exception, and
  // the entries loaded before are not kept. A file that does not exist gives the same.
  for (const char* bad : {"[1, 2]", "{broken", ""}) {
    write_text(catalogue_path_, bad);
    EXPECT_EQ(load_catalogue(catalogue_path_)->size(), 0u) << bad;
  }
  EXPECT_EQ(load_catalogue(dir_ / "none.json")->size(), 0u);
}

TEST(Languages, EveryBlockNameHasAMenuLanguage) {
  ASSERT_EQ(LANGUAGES().size(), 21u);
  ASSERT_EQ(LANGUAGE_CODES().size(), 21u);
  std::set<std::string_view> menu;
  for (const auto& [code, name] : LANGUAGES()) menu.insert(code);
  // Both directions are checked: each code paired with a block name is in the menu, and _slug
  // leads from the name back to that code.
  for (const auto& [name, code] : LANGUAGE_CODES()) {
    EXPECT_TRUE(menu.count(code)) << code;
    EXPECT_EQ(_slug(name), code);
  }
  // Matching is exact: the Arabic name is its 15 code points, nothing folded.
  EXPECT_EQ(to_u32(LANGUAGE_CODES()[0].first).size(), 15u);
  EXPECT_FALSE(_slug("english"));
  EXPECT_FALSE(_slug("Türkçe "));
}

// ---- the cache trigger ----

class TriggerTest : public ::testing::Test {
 protected:
  // The nanosecond part is not zero, so a time cut to whole seconds would not match the golden
  // request.
  static constexpr int64_t kDbTime = 1767225600123456789;
  void SetUp() override {
    write_inputs();
  }
  // Kept apart from SetUp so that a test can restore all inputs after damaging one. It leaves the
  // cache folder alone.
  void write_inputs() {
    fmk::testing::write_small_game(game_);
    // This must follow the writing of the game files, which gives lang_db.dat a new time.
    set_mtime_ns(lang_db(), kDbTime);
    write_text(root_ / "config" / "i18n" / "ui_strings.json",
               R"({"Squad": {"fm_key": 30001}, "Seven": {"fm_key": 7}, "Office": {"tr": "Ofis", "fm_key": null}})");
    // The second role has a key that is no number; the trigger has to cope with it without
    // failing.
    write_text(root_ / "config" / "fm27_roles_catalogue.json",
               R"({"roles": [{"key": 52023, "en": "Winger", "tr": "Kanat Oyuncusu"}, {"key": "x"}]})");
    // 510999 has no name in the small game file, so a catalogue may list competitions the game
    // does not name.
    write_text(root_ / "config" / COMPETITIONS_CATALOGUE, R"({"competitions": {"130286": {}, "510224": {}, "510999": {}}})");
    write_text(scratch_.data() / "config" / LOCAL_GAME, Json{{"install_dir", game_.string()}}.dump());
  }
  fs::path lang_db() const { return game_ / std::string(LANG_DB); }
  fs::path fmf() const { return game_ / std::string(LANGUAGES_FMF); }

  // scratch_ comes first because the three paths below are initialised from it.
  ScratchInstall scratch_;
  fs::path root_ = scratch_.root();
  fs::path game_ = scratch_ / "game";
  fs::path cache_ = scratch_.data() / "work" / "i18n";
};

TEST_F(TriggerTest, RebuildsOnlyWhenAnInputChanged) {
  EXPECT_EQ(CACHE_DIR(), cache_);
  ASSERT_TRUE(build_game_cache());
  // The golden request has placeholders for the two values that depend on the fixture's bytes, the
  // fingerprint and the size of lang_db.dat.
  std::string golden = read_text(fmk::testing::source_dir() / "tests" / "fm_kestry" / "i18n" / "data" / "request.json.golden");
  golden.replace(golden.find("{fingerprint}"), 13, fingerprint(read_text(fmf())));
  // Nine digits are replaced and the comma stays. kDbTime ends in the same digits, so the first
  // match that is followed by a comma has to be the size.
  golden.replace(golden.find("123456789,"), 9, std::to_string(fs::file_size(lang_db())));
  EXPECT_EQ(read_text(cache_ / REQUEST_FILE), golden);
  // Key 52023 appears in the roles catalogue and not in ui_strings.json, so this shows that keys
  // from both files are requested.
  EXPECT_NE(read_text(cache_ / "tr.json").find("\"52023\": \"Kanat Oyuncusu\""), std::string::npos);
  EXPECT_NE(read_text(cache_ / "competitions_tr.json").find("Türkiye Süper Ligi"), std::string::npos);

  // Unchanged inputs rewrite nothing.
  for (const char* f : {"tr.json", "manifest.json", "request.json"}) set_mtime_ns(cache_ / f, 1000000000);
  EXPECT_FALSE(build_game_cache());
  for (const char* f : {"tr.json", "manifest.json", "request.json"}) EXPECT_EQ(mtime_ns(cache_ / f), 1000000000) << f;

  // Each input on its own brings a rebuild.
  set_mtime_ns(lang_db(), kDbTime + 1000000000);  // lang_db.dat touched
  EXPECT_TRUE(build_game_cache());
  EXPECT_FALSE(build_game_cache());
  fs::remove(cache_ / REQUEST_FILE);
  EXPECT_TRUE(build_game_cache());
  // The request record still fits here; a manifest with another fingerprint is enough on its own
  // to bring a rebuild.
  write_text(cache_ / MANIFEST_FILE, R"({"fingerprint": "0000000000000000", "languages": []})");
  EXPECT_TRUE(build_game_cache());
  // Key 99 was in the language file all along but enters tr.json only once the catalogue asks for
  // it.
  write_text(root_ / "config" / "i18n" / "ui_strings.json", R"({"Squad": {"fm_key": 30001}, "Winger": {"fm_key": 99}})");
  EXPECT_TRUE(build_game_cache());
  EXPECT_NE(read_text(cache_ / "tr.json").find("\"99\": \"İstenmeyen\""), std::string::npos);
  write_text(root_ / "config" / COMPETITIONS_CATALOGUE, R"({"competitions": {"510224": {}}})");
  EXPECT_TRUE(build_game_cache());
  // The whole file is compared, so the competitions that are no longer listed must be gone as
  // well.
  EXPECT_EQ(read_text(cache_ / "competitions_tr.json"), R"({"510224": ["Veltmark Premier Ligi", "Premier Lig", "VPL"]})");

  // A failed rebuild leaves the request record as it was, so the next trigger tries again.
  const std::string request = read_text(cache_ / REQUEST_FILE);
  const std::string good_fmf = read_text(fmf());
  // The container holds ten bytes while its entry announces eleven, so decompression fails after
  // the trigger has decided to build.
  fmsave::game::SeekableContainer broken(false);
  broken.add("0123456789");
  broken.entries()[0].decompressed = 11;
  write_text(fmf(), broken.bytes());
  EXPECT_THROW(build_game_cache(), ValueError);
  EXPECT_EQ(read_text(cache_ / REQUEST_FILE), request);
  // The second call throws again instead of returning false, which shows that the failed input was
  // not recorded as done.
  EXPECT_THROW(build_game_cache(), ValueError);
  // Back to the file the cache was built from: nothing to do.
  write_text(fmf(), good_fmf);
  // Writing the file back gives it a new modification time, yet nothing is built: the language
  // file is judged by its content, unlike lang_db.dat.
  EXPECT_FALSE(build_game_cache());
}

TEST_F(TriggerTest, InputsThatFailTheTrigger) {
  struct Case {
    std::function<void()> damage;
    std::string message;  // empty: only the kind is checked
    ErrorKind kind;
  };
  const fs::path comps = root_ / "config" / COMPETITIONS_CATALOGUE;
  // The order matters for the roles case, which must run before a trigger gets as far as reading
  // that catalogue. The cases after it have the file again through write_inputs.
  const std::vector<Case> cases = {
      {[&] { write_text(scratch_.data() / "config" / LOCAL_GAME, "{broken"); }, "", ErrorKind::Value},
      // Before any trigger has read the roles catalogue (a parsed one is kept for the process).
      {[&] { fs::remove(root_ / "config" / "fm27_roles_catalogue.json"); }, "", ErrorKind::FileNotFound},
      {[&] { write_text(comps, R"({"competitions": {"12a": {}}})"); }, "invalid literal for int() with base 10: '12a'",
       ErrorKind::Value},
      {[&] { write_text(comps, "{"); }, "", ErrorKind::Value},
      {[&] { fs::remove(comps); }, "", ErrorKind::FileNotFound},
      {[&] { fs::remove(lang_db()); }, "No such file or directory: '" + lang_db().string() + "'",
       ErrorKind::FileNotFound},
      {[&] { fs::remove(fmf()); }, "No such file or directory: '" + fmf().string() + "'", ErrorKind::FileNotFound},
  };
  for (const Case& c : cases) {
    // Restores every input first, so each case fails through its own damage and not through that
    // of the case before.
    write_inputs();
    c.damage();
    try {
      build_game_cache();
      // Reached only if the build did not throw. An exception that is no Error is not caught here
      // and fails the test.
      ADD_FAILURE() << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      if (!c.message.empty()) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
  // None of the failed triggers may leave a request record behind, or a later one could take the
  // cache for current.
  EXPECT_FALSE(fs::exists(cache_ / REQUEST_FILE));
}

// ---- the generated install and the shipped catalogue ----

TEST(GeneratedInstall, ShippedKeysGiveTheirIdsInTheEnglishBlock) {
  ScratchDir dir;
  fmsave::gen::GenerateOptions opt;
  opt.config_dir = fmk::testing::build_root() / "config";
  const auto summary = fmsave::gen::write_game_dir(opt, dir / "a");
  // The same options are written twice so that the files can be compared byte for byte: the
  // generator has to give the same result on each run.
  fmsave::gen::write_game_dir(opt, dir / "b");
  EXPECT_EQ(summary.languages, 3u);
  for (std::string_view rel : {LANGUAGES_FMF, LANG_DB})
    EXPECT_EQ(read_text(dir / "a" / std::string(rel)), read_text(dir / "b" / std::string(rel))) << rel;

  const auto blocks = parse_language_blocks(decompress_seekable(read_game_file(dir / "a" / std::string(LANGUAGES_FMF))));
  ASSERT_EQ(blocks.size(), 3u);
  const LanguageBlock& english = blocks[0];
  EXPECT_EQ(blocks[2].name, "Türkçe");
  // Maps a text back to its keys. Several keys can carry the same text, hence the list.
  std::map<std::string, std::vector<uint32_t>> by_text;
  for (const auto& [key, variants] : english.strings)
    if (auto text = english.text(key)) by_text[*text].push_back(key);

  const Json shipped = load_json_file(fmk::testing::source_dir() / "config" / "i18n" / "ui_strings.json");
  for (auto it = shipped.begin(); it != shipped.end(); ++it) {
    const Json* key = jfind(*it, "fm_key");
    // The id of a shipped entry is itself the English text, so a separate "en" would be a second
    // source for it.
    EXPECT_EQ(jfind(*it, "en"), nullptr) << it.key();
    // An entry with a key must give its id as the game's text under that key. The other branch
    // takes the entries without one and makes sure no key could have been given.
    if (key) {
      EXPECT_EQ(english.text(key->get<uint32_t>()), it.key());
    } else {
      EXPECT_EQ(by_text.count(it.key()), 0u) << it.key();  // null only where the game has no exact text
    }
  }
  const Json roles = load_json_file(fmk::testing::source_dir() / "config" / "fm27_roles_catalogue.json");
  for (const Json& role : roles.at("roles")) {
    EXPECT_EQ(english.text(role.at("key").get<uint32_t>()), role.at("en").get<std::string>());
    EXPECT_EQ(blocks[2].text(role.at("key").get<uint32_t>()), role.at("tr").get<std::string>());
  }

  // Every named competition of the world is in the shipped competitions catalogue, in both languages.
  const Json catalogue = load_json_file(fmk::testing::source_dir() / "config" / COMPETITIONS_CATALOGUE);
  const auto names = competition_names(decompress_tad(read_game_file(dir / "a" / std::string(LANG_DB))));
  EXPECT_EQ(names.at("English").size(), summary.competitions + 2);  // and the two marker records
  for (const auto& [id, triple] : names.at("English")) {
    // These are the marker records counted by the + 2 above, not competitions of the generated
    // world, so the catalogue need not list them.
    if (id == 1 || id == 130286) continue;
    EXPECT_TRUE(catalogue.at("competitions").contains(std::to_string(id))) << id;
    EXPECT_TRUE(names.at("Türkçe").count(id)) << id;
  }
  EXPECT_EQ(names.at("Türkçe").at(510224)[0], "Veltmark Premier Ligi");
}

// ---- the commands ----

TEST(I18nCommands, FindAndBuild) {
  ScratchInstall scratch;
  const fs::path game = scratch / "game";
  // Joins exit code, output and error output into one string, so each comparison below covers all
  // three.
  auto run = [](std::vector<std::string> argv) {
    std::ostringstream out, err;
    const int code = cli::main(argv, out, err);
    return std::to_string(code) + " " + out.str() + err.str();
  };
  // A game file that is not there is reported as a message with exit code 0, not as an error.
  EXPECT_EQ(run({"i18n-find", "Winger", "--install", game.string()}),
            "0 Exact English FM27 string unavailable: game language file not found at " +
                (game / std::string(LANGUAGES_FMF)).string() + "\n");

  fmsave::game::LanguageBlockWriter en("English");
  en.add_text(52023, "Winger");
  en.add_text(40, "Shared");
  // The hidden token is not part of the text that is compared, so key 12 matches "Shared" as well.
  // It is added after key 40 but printed before it, as the keys come out in ascending order.
  en.add_text(12, "[%a-hidden]Shared");
  en.add_entry(5, 1, en.add_record({"Winger"}));  // only a gendered variant: still its text
  fmsave::game::LanguageBlockWriter tr("Türkçe");
  // The Turkish block also holds the text "Winger" and is written first in the file. Key 41 must
  // not be found, because the search covers the English block alone.
  tr.add_text(41, "Winger");
  fmk::testing::write_game(game, fmk::testing::seekable(tr.bytes() + en.bytes()), "");
  EXPECT_EQ(run({"i18n-find", "Winger", "--install", game.string()}), "0 Exact English FM27 key(s): 5, 52023\n");
  EXPECT_EQ(run({"i18n-find", "Shared", "--install", game.string()}), "0 Exact English FM27 key(s): 12, 40\n");
  EXPECT_EQ(run({"i18n-find", "winger", "--install", game.string()}),
            "0 No exact English FM27 string match; catalogue fm_key must remain null.\n");
  // Without --install: the folder local_game.json names.
  write_text(scratch.data() / "config" / LOCAL_GAME, Json{{"install_dir", game.string()}}.dump());
  EXPECT_EQ(run({"i18n-find", "Shared"}), "0 Exact English FM27 key(s): 12, 40\n");

  // i18n-build: an error ends the command through the frame; a build prints where the caches went.
  EXPECT_EQ(run({"i18n-build"}).substr(0, 9), "2 Error: ");
  scratch.copy_config({"fm27_roles_catalogue.json", "fm27_competitions_catalogue.json"});
  // Replaces the game files used for the searches, whose lang_db.dat is empty, with a complete
  // pair that a build can read.
  fmk::testing::write_small_game(game);
  EXPECT_EQ(run({"i18n-build"}), "0 FM27 game-language caches built under work/i18n/\n");
  EXPECT_TRUE(fs::exists(scratch.data() / "work" / "i18n" / "tr.json"));
}

}  // namespace
}  // namespace fmk::i18n
