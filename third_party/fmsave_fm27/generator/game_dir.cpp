// The world's stand-in game installation. The language blocks carry the roles catalogue's keys, a small
// table of the stand-in game's own UI texts and filler records of every shape the real file has
// (gendered variants, person forms, shared strings, repeated and empty entries, hidden-token markup).
#include "fmsave_gen/game_dir.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json.hpp"
#include "fmsave/game_files.hpp"
#include "world.hpp"

namespace fmsave::gen {

namespace {

using game::CompetitionName;
using game::LanguageBlockWriter;

// One text under one key in all three language blocks; language_block picks the column from its
// Lang, so a new row needs every column filled.
struct UiText {
  uint32_t key;
  const char* en;
  const char* us;
  const char* tr;
};

// The stand-in game's own UI strings, in its three languages.
const UiText kUiTexts[] = {
    {30001, "Squad", "Squad", "Kadro"},
    {30002, "Tactics", "Tactics", "Taktikler"},
    {30003, "Finances", "Finances", "Finans"},
    {30004, "Staff", "Staff", "Personel"},
    {30005, "Transfers", "Transfers", "Transferler"},
    {30006, "Scouting", "Scouting", "Gözlem"},
    {30007, "Training", "Training", "Antrenman"},
    {30008, "Schedule", "Schedule", "Fikstür"},
    {30009, "Competitions", "Competitions", "Turnuvalar"},
    {30010, "Club Vision", "Club Vision", "Kulüp Vizyonu"},
    {30011, "Inbox", "Inbox", "Gelen Kutusu"},
    {30012, "Data Hub", "Data Hub", "Veri Merkezi"},
    {30013, "Medical Centre", "Medical Center", "Sağlık Merkezi"},
    {30014, "Next Opposition", "Next Opposition", "Sıradaki Rakip"},
    {30015, "Transfer Budget", "Transfer Budget", "Transfer Bütçesi"},
    {30016, "Wage Budget", "Wage Budget", "Maaş Bütçesi"},
    {30017, "Language", "Language", "Dil"},
    {30018, "Apply", "Apply", "Uygula"},
    {30019, "Data", "Data", "Veri"},
    {30020, "English", "English", "İngilizce"},
    {30021, "Continue", "Continue", "Devam"},
    {30022, "Save Game", "Save Game", "Oyunu Kaydet"},
    {30023, "Match Preview", "Match Preview", "Maç Önizlemesi"},
    {30024, "Position", "Position", "Mevki"},
    {30025, "Role", "Role", "Rol"},
    {30026, "Duty", "Duty", "Görev"},
    {30027, "Player Search", "Player Search", "Oyuncu Arama"},
    {30028, "Staff Search", "Staff Search", "Personel Arama"},
    {30029, "Season", "Season", "Sezon"},
    {30030, "Defending", "Defending", "Savunma"},
    {30031, "Attacking", "Attacking", "Hücum"},
};
// Gendered texts: (key, male, female) per language; a hidden-token text.
constexpr uint32_t kManagerKey = 30040;
// Both single keys sit above the table's 30001 to 30031 and below kFillerBase, so they cannot
// clash with either range.
constexpr uint32_t kAssistantKey = 30041;

// Filler keys count up from here by loop index; the largest profile ends at 119999.
constexpr uint32_t kFillerBase = 100000;

// The entry count must match nsyl in language_block, since filler_text draws an index below that
// number and does not check the array.
const char* const kEnSyllables[] = {"mor", "ten", "vak", "lis", "dra", "pen", "sul", "kar", "bel", "tro",
                                    "nim", "gos", "fal", "rud", "wen", "hal", "cor", "zin", "bas", "ept"};
const char* const kTrSyllables[] = {"çağ", "dün", "gır", "yol", "kes", "ört", "şan", "bil", "tık", "mer",
                                    "gök", "sar", "dağ", "ılık", "ver", "çöz", "kul", "üst", "yar", "paş"};

// Each call takes a varying number of draws from the caller's generator, so changing a range or
// adding a draw here changes every filler text that follows in the block.
std::string filler_text(Rng& r, const char* const* syllables, size_t n) {
  std::string out;
  const int words = static_cast<int>(r.range(1, 4));
  for (int w = 0; w < words; ++w) {
    if (w) out += ' ';
    const int parts = static_cast<int>(r.range(1, 3));
    for (int p = 0; p < parts; ++p) out += syllables[r.below(n)];
  }
  // Only an ASCII letter is raised. A word starting with "çağ" begins with a UTF-8 lead byte,
  // which fails the range test and stays; subtracting 32 from it would break the character. At
  // least one syllable was appended, so out[0] exists.
  out[0] = static_cast<char>(out[0] >= 'a' && out[0] <= 'z' ? out[0] - 32 : out[0]);
  return out;
}

// Any name other than large or demo gets the small count. The filler loop and the key count in the
// summary both use this function.
size_t filler_count(const std::string& profile) {
  if (profile == "large") return 20000;
  if (profile == "demo") return 6000;
  return 1500;
}

enum class Lang { En, Us, Tr };

// Case-sensitive, and applied to the role names only: the UI table has its own US column.
std::string us_spelling(std::string s) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"Centre", "Center"}}) {
    // The search resumes behind the inserted text, so a replacement that contained its own source
    // could not loop forever.
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  }
  return s;
}

// Builds one block in a fixed order: roles, UI texts, gendered forms, filler. The three calls
// differ in texts, while the filler keys and their shapes depend only on the loop index.
std::string language_block(Lang lang, const fmk::Json& roles, const GenerateOptions& opt) {
  const char* name = lang == Lang::En ? "English" : lang == Lang::Us ? "English (US)" : "Türkçe";
  LanguageBlockWriter b(name);
  for (const auto& role : roles) {
    const auto key = fmk::jint(role, "key");
    const auto en = fmk::jstr(role, "en");
    const auto tr = fmk::jstr(role, "tr");
    // A role without a key or an English text is left out of the block; one that lacks only the
    // Turkish text falls back to English below.
    if (!key || !en) continue;
    const std::string text = lang == Lang::Tr ? tr.value_or(*en) : lang == Lang::Us ? us_spelling(*en) : *en;
    b.add_text(static_cast<uint32_t>(*key), text);
  }
  for (const auto& u : kUiTexts) b.add_text(u.key, lang == Lang::En ? u.en : lang == Lang::Us ? u.us : u.tr);
  // Gendered forms: no neutral variant, male listed first.
  const bool tr = lang == Lang::Tr;
  b.add_entry(kManagerKey, 1, b.add_record({tr ? "Teknik Direktör" : "Manager"}));
  b.add_entry(kManagerKey, 2, b.add_record({tr ? "Teknik Direktör" : "Manager"}));
  b.add_text(kAssistantKey, tr ? "[%male-hidden]Yardımcı Antrenör" : "[%male-hidden]Assistant Manager");

  // Filler: the same shapes in every language, texts of the language's own sound.
  Rng r({opt.seed, 0x1F0A, static_cast<uint64_t>(lang == Lang::Tr ? 1 : 0)});
  const char* const* syl = tr ? kTrSyllables : kEnSyllables;
  const size_t nsyl = 20;
  const size_t count = filler_count(opt.profile);
  // Holds the record of the latest neutral, non-empty filler text. Gendered-only and empty keys do
  // not update it, so a sharing key right after one of them reaches further back.
  size_t previous = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t key = kFillerBase + static_cast<uint32_t>(i);
    // The shape tests run in order and the first match wins: i = 745 satisfies both this test and
    // the next (745 % 37 = 5, 745 % 41 = 7) and becomes a shared string. The first shared key is i
    // = 5, by which time i = 0 to 4 have set previous.
    if (i % 37 == 5 && i > 0) {
      b.add_entry(key, game::kNeutral, previous, true);  // shares the previous key's string
      continue;
    }
    // Two gendered variants without a neutral one, first at i = 7.
    if (i % 41 == 7) {
      b.add_entry(key, 1, b.add_record({filler_text(r, syl, nsyl)}));
      b.add_entry(key, 2, b.add_record({filler_text(r, syl, nsyl)}));
      continue;
    }
    // A variant 1 next to a neutral text, without a variant 2. The neutral record is the one a
    // later key may share.
    if (i % 53 == 11) {
      b.add_entry(key, 1, b.add_record({filler_text(r, syl, nsyl)}));
      previous = b.add_record({filler_text(r, syl, nsyl)});
      b.add_entry(key, game::kNeutral, previous);
      continue;
    }
    // The key is present in the index but its record holds no string at all.
    if (i % 67 == 13) {
      b.add_entry(key, game::kNeutral, b.add_record({}));
      continue;
    }
    // Ordinary keys may combine extras: i = 3 gets hidden-token markup inside its first form, i =
    // 17 a second form.
    std::vector<std::string> forms{filler_text(r, syl, nsyl)};
    if (i % 29 == 3) forms[0] += " [%person-hidden]" + filler_text(r, syl, nsyl);
    if (i % 71 == 17) forms.push_back(filler_text(r, syl, nsyl));
    previous = b.add_record(std::move(forms));
    b.add_entry(key, game::kNeutral, previous);
    // First at i = 19: a second neutral entry under the same key. previous still points to the
    // first record, so a sharing key would get the overridden text.
    if (i % 61 == 19) b.add_entry(key, game::kNeutral, b.add_record({filler_text(r, syl, nsyl)}));  // later wins
  }
  return b.bytes();
}

// Turkish names of the world's competitions, the way the game's Turkish database writes them.
struct TrPattern {
  const char* suffix;
  const char* tr_suffix;
  const char* tr_short;
};
// The first matching suffix wins, so the women's division must stand before " Premier Division",
// which also ends its name and would leave "Women's" untranslated.
const TrPattern kTrPatterns[] = {
    {" Women's Premier Division", " Kadınlar Premier Ligi", "Kadınlar Premier Ligi"},
    {" Premier Division", " Premier Ligi", "Premier Lig"},
    {" First Division", " Birinci Ligi", "Birinci Lig"},
    {" Second Division", " İkinci Ligi", "İkinci Lig"},
    {" Second League", " İkinci Ligi", "İkinci Lig"},
    {" League Shield", " Lig Kalkanı", "Lig Kalkanı"},
    {" Reserve League", " Rezerv Ligi", "Rezerv Ligi"},
    {" U19 League", " U19 Ligi", "U19 Ligi"},
    {" Women's League", " Kadınlar Ligi", "Kadınlar Ligi"},
    {" Cup", " Kupası", "Kupa"},
    {" Kupası", " Kupası", "Kupa"},
    {" Üstün Lig", " Üstün Ligi", "Üstün Lig"},
};

// The first letter of each word, at most four.
std::string abbreviation(const std::string& name) {
  std::string out;
  int letters = 0;
  bool start = true;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == ' ') {
      start = true;
      continue;
    }
    if (start && letters < 4) {
      // The lead byte gives the length of the UTF-8 character, so it is copied whole: "Kıta
      // Şampiyonlar Kupası" gives "KŞK". Non-ASCII letters keep their case.
      size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (c < 0x80) out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
      else out.append(name, i, len);
      ++letters;
    }
    // Cleared after the first byte of a word, so its remaining bytes, UTF-8 continuation bytes
    // included, are passed over until the next space.
    start = false;
  }
  return out;
}

CompetitionName english_name(const Competition& c, const World& w) {
  const std::string nation = c.nation >= 0 ? w.nations[static_cast<size_t>(c.nation)].name : "";
  std::string short_name = c.game_name;
  // The nation is cut only as a whole leading word. Continental competitions have an empty nation
  // and keep the full name as their short name.
  if (!nation.empty() && short_name.starts_with(nation + " ")) short_name = short_name.substr(nation.size() + 1);
  return {static_cast<uint32_t>(c.database_id), c.game_name, short_name, abbreviation(c.game_name), {0, 0, 0}};
}

// Fixed translations come first, then the suffix table, then the name as it stands. The
// abbreviation is taken from the Turkish long name.
CompetitionName turkish_name(const Competition& c, const World& w) {
  const std::string nation = c.nation >= 0 ? w.nations[static_cast<size_t>(c.nation)].name : "";
  const std::string& en = c.game_name;
  std::string long_name = en, short_name = en;
  if (en == "Continental Champions Cup") long_name = short_name = "Kıta Şampiyonlar Kupası";
  else if (en == "Continental Trophy") long_name = short_name = "Kıta Kupası";
  else if (en == "Coupe d'Arvenne") long_name = "Arvenne Kupası", short_name = "Kupa";
  else if (en == "Taça Lusmaro") long_name = "Lusmaro Kupası", short_name = "Kupa";
  else {
    for (const auto& p : kTrPatterns) {
      const std::string suffix = p.suffix;
      // The strict size test demands a stem before the suffix. For a stem S, "S Cup" becomes "S
      // Kupası" with the short name "Kupa".
      if (en.size() > suffix.size() && en.ends_with(suffix)) {
        long_name = en.substr(0, en.size() - suffix.size()) + p.tr_suffix;
        short_name = p.tr_short;
        break;
      }
    }
    // Proper league names (Ligue Élite, Liga Maior) stay as the nation writes them.
    if (short_name == en && !nation.empty() && en.starts_with(nation + " ")) short_name = en.substr(nation.size() + 1);
  }
  return {static_cast<uint32_t>(c.database_id), long_name, short_name, abbreviation(long_name), {0, 0, 0}};
}

void write_file(const std::filesystem::path& path, const std::string& bytes) { fmk::atomic_write(path, bytes); }

}  // namespace

GameDirSummary write_game_dir(const GenerateOptions& options, const std::filesystem::path& dir) {
  World w;
  w.opt = options;
  w.spec = profile_spec(options.profile);
  // Receives only the world, so the options and the profile must be stored in it before this call.
  build_structure(w);
  const fmk::Json catalogue = fmk::load_json_file(options.config_dir / "fm27_roles_catalogue.json");
  const fmk::Json* roles_ptr = fmk::jfind(catalogue, "roles");
  // A catalogue without a roles array yields blocks without role names rather than an error here.
  const fmk::Json roles = roles_ptr && roles_ptr->is_array() ? *roles_ptr : fmk::Json::array();

  GameDirSummary s;
  // languages.fmf: two seekable containers (the first with checksummed entries) over the content, which
  // holds other inner files around the three language blocks.
  {
    std::string content = "FMF inner archive: fonts, skins and panels precede the language data.\n";
    content += std::string(512, '\x7F');
    for (Lang lang : {Lang::En, Lang::Us, Lang::Tr}) {
      content += language_block(lang, roles, options);
      content += "inner file boundary\n";
      ++s.languages;
    }
    s.keys = roles.size() + std::size(kUiTexts) + 3 + filler_count(options.profile);
    // The cut is by bytes and ignores block borders, so the language data is whole only when the
    // contents of both containers are joined in order.
    const size_t half = content.size() / 2;
    game::SeekableContainer first(true), second(false);
    first.add(std::string_view(content).substr(0, half), 16384);
    second.add(std::string_view(content).substr(half), 16384);
    write_file(dir / "data" / "game_simulation" / "languages.fmf", first.bytes() + second.bytes());
  }
  // lang_db.dat: a club-name section, then the English table, a table whose names carry declension
  // flags (its names fall back to English), then the Turkish table; frames with bytes between them.
  {
    std::vector<const Competition*> named;
    for (const auto& c : w.comps)
      if (c.in_names_file) named.push_back(&c);
    // std::sort is not stable, so a fixed output order relies on distinct database ids.
    std::sort(named.begin(), named.end(), [](const Competition* a, const Competition* b) { return a->database_id < b->database_id; });
    // Counts the world's competitions only, not the marker rows or the extra English entry below.
    s.competitions = named.size();

    std::vector<CompetitionName> en{game::english_marker()}, declined{game::english_marker()}, tr{game::english_marker()};
    // This row exists in the English table alone, so the tables do not match row by row.
    en.push_back({130286, "Turkish Super League", "Super League", "TSL", {0, 0, 0}});
    tr.push_back(game::turkish_marker());
    for (const auto* c : named) {
      en.push_back(english_name(*c, w));
      CompetitionName d = english_name(*c, w);
      d.flags = {5, 6, 0};
      declined.push_back(d);
      tr.push_back(turkish_name(*c, w));
    }
    std::string clubs;
    for (const auto& club : w.clubs) {
      clubs += club.name;
      clubs.push_back('\0');
      // Tested after a whole name and its terminator are added, so no name is cut and the text may
      // run slightly past the limit.
      if (clubs.size() > 8192) break;
    }
    const std::string content = game::tad_section(clubs) + game::competition_section(en) +
                                game::competition_section(declined) + game::competition_section(tr);
    // The prefix is built with an explicit length because its fifth byte is zero; without the 8
    // the string would end after "FMDB".
    write_file(dir / "shared" / "data" / "database" / "db" / "2700" / "2700_fm" / "lang_db.dat",
               game::tad_file(content, 4096, std::string("FMDB\x00\x01\x02\x03", 8)));
  }
  return s;
}

}  // namespace fmsave::gen
