/*
 * Turns English dashboard text into Turkish by trying sources from the most exact to the loosest:
 * whole-text tables, page sentences, the numbered regex rows of kPatterns, templates and at last
 * single glossary words. translate_phrase is the outer entry: it answers from a shared memo, or
 * calls translate at depth 0 and then puts sums of money into Turkish form. Row builders call back
 * into translate for captured parts at depth + 1, with kMaxDepth as the bound. A text that no
 * source knows comes back unchanged, and several callers compare result and input to detect that.
 * Lookup maps and compiled patterns are function-local statics, built on first use.
 */
#include "fm_kestry/i18n/tr_phrases.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/i18n/tr_glossary.hpp"
#include "fm_kestry/i18n/tr_page_texts.hpp"
#include "fm_kestry/i18n/tr_rules.hpp"
#include "fm_kestry/i18n/tr_sentences.hpp"
#include "fm_kestry/i18n/tr_tables.hpp"

namespace fmk::i18n {

namespace tr_detail {

namespace {

// The literal text that every match of an anchored pattern starts with, so most rows are ruled out
// without running the engine.
std::string literal_prefix(std::string_view pattern) {
  // Scans the pattern's bytes from the left and copies them while they must appear as they stand.
  // "^Keep: he starts\.$" gives "Keep: he starts.", while "^(\d+) apps" stops at the bracket and
  // gives an empty prefix, which rules nothing out. A pattern must not have an alternation outside
  // a group: the scan stops at "|" and would demand the first branch's text of the second as well.
  std::string out;
  size_t i = pattern.starts_with('^') ? 1 : 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    size_t next = i + 1;
    if (c == '\\') {
      if (next >= pattern.size()) break;
      // A backslash before a letter or digit is a class, an assertion or a back-reference, such as
      // \d or \b, with no fixed text, so the prefix ends there. Before punctuation it stands for
      // that character: "\." adds "." and the scan moves on by two bytes.
      const char e = pattern[next];
      if ((e >= '0' && e <= '9') || (e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z')) break;
      c = e;
      next = i + 2;
    } else if (std::string_view("()[]{}.*+?|^$").find(c) != std::string_view::npos) {
      // From a group, class, wildcard or anchor on, the text may differ from match to match.
      break;
    }
    // A quantified character may be absent.
    if (next < pattern.size() && std::string_view("?*{").find(pattern[next]) != std::string_view::npos) break;
    // A character followed by "+" occurs at least once, so it is kept; the "+" itself ends the
    // scan in the next round.
    out += c;
    i = next;
  }
  // Never end inside a multi-byte character.
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) {
    // The quantifier test works on bytes. For a pattern like "aş?" the first byte of "ş" is
    // already in out when the scan stops at its second. k moves back over continuation bytes until
    // it stands just past the lead byte.
    size_t k = out.size();
    while (k > 0 && (static_cast<unsigned char>(out[k - 1]) & 0xC0) == 0x80) --k;
    if (k == 0) break;
    const unsigned char lead = static_cast<unsigned char>(out[k - 1]);
    // The lead byte tells how long its character should be. In "aş?" the lead is 0xC5, so len is 2
    // while one byte is there, and the resize cuts that byte off. A complete character ends the
    // loop and stays.
    const size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (out.size() - (k - 1) == len) break;
    out.resize(k - 1);
  }
  return out;
}

}  // namespace

// Builds the Turkish possessive ending for a figure, chosen by vowel harmony from the last word
// said when the number is read aloud. The apostrophe before it is written by the caller.
std::string number_suffix(std::string_view number, bool accusative) {
  // The last word said is that of the decimals when there are any, else of the whole part.
  std::string_view digits = number;
  // "12.5" is judged by its "5" and "2.0" by its zero. A dot with nothing behind it, as in "3.",
  // is ignored and the digits before it are used.
  if (auto dot = number.rfind('.'); dot != std::string_view::npos && dot + 1 < number.size()) digits = number.substr(dot + 1);
  // Takes the last unbroken run of digits and drops what surrounds it, so "60%" becomes "60".
  // Without a digit the run is empty and the defaults below stand.
  size_t end = digits.size();
  while (end > 0 && !(digits[end - 1] >= '0' && digits[end - 1] <= '9')) --end;
  size_t begin = end;
  while (begin > 0 && digits[begin - 1] >= '0' && digits[begin - 1] <= '9') --begin;
  digits = digits.substr(begin, end - begin);
  // (last vowel as 'a' 'e' 'o' 'ö' groups -> ı i u ü, ends in a vowel)
  static constexpr std::string_view kOnes[] = {"", "i", "i", "ü", "ü", "i", "ı", "i", "i", "u"};
  // The tables for ones are indexed by the digit itself. Entry 0 is a filler: a zero at the end of
  // a number is handled by place value or as "sıfır".
  static constexpr bool kOnesVowel[] = {false, false, true, false, false, false, true, true, false, false};
  // Indexed by the tens digit: 2 is "yirmi", which ends in a vowel, and 4 is "kırk", which does
  // not.
  static constexpr std::string_view kTens[] = {"", "u", "i", "u", "ı", "i", "ı", "i", "i", "ı"};
  static constexpr bool kTensVowel[] = {false, false, true, false, false, true, false, false, false, false};
  std::string_view vowel = "i";  // no digits: as after "bir"
  bool ends_in_vowel = false;
  if (!digits.empty()) {
    size_t n = digits.size();
    size_t k = n;  // position (from the right, 1-based) of the last non-zero digit
    // Trailing zeros are not spoken, so the last non-zero digit decides. For "1500" the loop stops
    // at the 5 with j = 2, which gives k = 4 - 2 + 1 = 3, and the word said last is "yüz".
    for (size_t j = n; j > 0; --j)
      if (digits[j - 1] != '0') {
        k = n - j + 1;
        break;
      }
    // An all-zero number leaves k at n and d at 0, so it has to be caught before the branches on
    // k; "0" would otherwise read the filler entry of kOnes.
    const bool all_zero = digits.find_first_not_of('0') == std::string_view::npos;
    // From k = 3 on the digit no longer matters, just its place: 1000 (k = 4) and 20000 (k = 5)
    // both end in "bin".
    const int d = digits[n - k] - '0';
    if (all_zero) vowel = "ı";  // sıfır
    else if (k == 1) vowel = kOnes[d], ends_in_vowel = kOnesVowel[d];
    else if (k == 2) vowel = kTens[d], ends_in_vowel = kTensVowel[d];
    else if (k == 3) vowel = "ü";                  // yüz
    else if (k <= 6) vowel = "i";                  // bin
    else if (k <= 9) vowel = "u";                  // milyon
    else vowel = k <= 12 ? "ı" : "u";              // milyar, trilyon
  }
  // A word that ends in a vowel needs a linking "s": 6 ("altı") gives "sı", while 5 ("beş") gives
  // plain "i".
  std::string out = ends_in_vowel ? "s" : "";
  out += vowel;
  // The accusative repeats the vowel behind an "n": 60 gives "ını" and 6 gives "sını".
  if (accusative) out += std::string("n") + std::string(vowel);
  return out;
}

// Compiles the chosen rows of a rule table in the order they are to be tried. An empty order means
// the whole table from top to bottom; the numbers in prefix_only name rows that need to match just
// the start of a text.
RuleSet::RuleSet(const Rule* rules, size_t count, std::vector<int> prefix_only, std::vector<int> order) {
  if (order.empty())
    for (size_t i = 0; i < count; ++i) order.push_back(static_cast<int>(i + 1));
  rows_.reserve(order.size());
  for (int n : order) {
    // Row numbers count from 1 and index the array without a check, so the numbers in order must
    // lie between 1 and count.
    const Rule& r = rules[static_cast<size_t>(n - 1)];
    const bool whole = std::find(prefix_only.begin(), prefix_only.end(), n) == prefix_only.end();
    // The regex is compiled here once, which makes building a set the costly step and later
    // matching cheaper. The number is kept in the row because its place in rows_ may differ from
    // its place in the table.
    rows_.push_back(Row{Regex(r.pattern), literal_prefix(r.pattern), whole, r.build, n});
  }
}

// Tests one row. The literal prefix is compared first, so a text that cannot match is turned away
// without the regex engine; a row with an empty prefix goes straight to the engine.
std::optional<Regex::Match> RuleSet::match(size_t i, std::string_view text) const {
  const Row& r = rows_[i];
  if (!text.starts_with(r.prefix)) return std::nullopt;
  // The engine can give up with a ValueError on a long or awkward text. Treating that as no match
  // lets the caller go on to the next row instead of failing the whole page.
  try {
    if (r.whole) return r.re.fullmatch(text);
    auto m = r.re.search(text);
    // A search may also find a match further on in the text, so a prefix row has to insist on
    // position 0. The text behind the match is left unexamined.
    if (m && m->start == 0) return m;
    return std::nullopt;
  } catch (const ValueError&) {
    return std::nullopt;  // match or depth limit: no match
  }
}

namespace {

using Map = std::unordered_map<std::string_view, std::string_view>;

// The map stores views, so keys and values must be string literals or other text that lives as
// long as the program. When a key is given twice, the first one stays.
Map make_map(std::initializer_list<std::pair<const std::string_view, std::string_view>> rows) { return Map(rows); }

// English position name to Turkish. It is filled on first use rather than at program start, so it
// does not depend on the order in which static data of different source files is initialised.
const Map& positions() {
  static const Map m = [] {
    Map out;
    // The bound is written out: a row added to the table past the seventeenth is not read until
    // this number grows too.
    for (size_t i = 0; i < 17; ++i) out.emplace(tr_data::POSITIONS[i].en, tr_data::POSITIONS[i].tr);
    return out;
  }();
  return m;
}

// Must hold the same abbreviations as the month lists in the regexes of date_form and
// starts_with_date. A month that the regex accepts but this table lacks would leave the day with
// no month behind it.
const std::array<std::pair<std::string_view, std::string_view>, 12> kMonths{{{"Jan", "Oca"}, {"Feb", "Şub"},
    {"Mar", "Mar"}, {"Apr", "Nis"}, {"May", "May"}, {"Jun", "Haz"}, {"Jul", "Tem"}, {"Aug", "Ağu"}, {"Sep", "Eyl"},
    {"Oct", "Eki"}, {"Nov", "Kas"}, {"Dec", "Ara"}}};

// Full month names for headings such as "June 2027". One of the rows using it accepts any word
// before the year, and a word not found here is then shown as it came.
const Map& month_names() {
  static const Map m = make_map({{"January", "Ocak"}, {"February", "Şubat"}, {"March", "Mart"}, {"April", "Nisan"},
      {"May", "Mayıs"}, {"June", "Haziran"}, {"July", "Temmuz"}, {"August", "Ağustos"}, {"September", "Eylül"},
      {"October", "Ekim"}, {"November", "Kasım"}, {"December", "Aralık"}});
  return m;
}

// Lower-case words that threat_form swaps inside a line; its regex lists the same ten keys. A word
// added here has no effect there until the regex names it as well.
const Map& words() {
  static const Map m = make_map({{"home", "iç saha"}, {"away", "deplasman"}, {"league", "lig"}, {"dribbles", "çalım"},
      {"shots", "şut"}, {"crosses", "orta"}, {"passes", "pas"}, {"headers", "kafa topu"}, {"pressing", "pres"},
      {"possession", "topa sahip olma"}});
  return m;
}

// Used for the verdict alone and for the one after "Chance to sign: ".
const Map& realism() {
  static const Map m = make_map({{"Realistic", "Gerçekçi"}, {"Stretch", "Zorlayıcı"}, {"Unlikely", "Zor"},
      {"Unrealistic", "Gerçekçi değil"}});
  return m;
}

// Style tags from the "plays ..." tail of a league form line. That tail is split at commas, so a
// key must not contain one.
const Map& profile() {
  static const Map m = make_map({{"direct", "direkt"}, {"possession", "topa sahip olma"},
      {"high intensity", "yüksek tempo"}, {"low block", "geride blok"}, {"counter", "kontra"},
      {"balanced", "dengeli"}, {"high press", "önde pres"}, {"mid intensity", "orta tempo"},
      {"low intensity", "düşük tempo"}});
  return m;
}

// Whole sentences, compared letter for letter. The keys begin in lower case and have no full stop,
// so a change of one character in the English sends that sentence on to the looser sources.
const Map& briefing() {
  static const Map m = make_map({
      {"an even match: no need to waste time, give it a go", "dengeli bir maç: zaman kaybetmeye gerek yok, şansını dene"},
      {"our aerial edge at set pieces is clear: play for set pieces",
       "duran toplarda hava üstünlüğümüz belli: duran toplara oyna"},
      {"they are a crossing / aerial threat: stop the crosses at source",
       "ortalar ve hava toplarında tehlikeliler: ortaları kaynağında kes"},
      {"they are heavy favourites: make the game scrappy, slow it down", "açık ara favoriler: oyunu böl, temposunu düşür"},
      {"they are stronger: do not over-commit high", "onlar daha güçlü: önde fazla adam bırakma"},
      {"they concede a lot: chances will come, work the ball into good positions",
       "çok gol yiyorlar: fırsat gelir, topu iyi pozisyonlara taşı"},
      {"they concede little: chances will be at a premium, do not be reluctant to shoot",
       "az gol yiyorlar: fırsat az olur, şut çekmekten çekinme"},
      {"they lose the ball a lot: engage higher to force mistakes",
       "çok top kaybediyorlar: hata yaptırmak için daha önde baskı yap"},
      {"they press hard and force turnovers: go long from goal kicks to reduce the risk of high turnovers",
       "sert pres yapıp top kaptırıyorlar: önde top kaybı riskini azaltmak için kale vuruşlarında uzun oyna"},
      {"they rarely press high: we can play short from goal kicks",
       "önde nadiren pres yapıyorlar: kale vuruşlarında kısa oynayabiliriz"},
      {"we are clear favourites: play on the front foot", "açık favori biziz: önde oyna"},
  });
  return m;
}

// The keys are English attribute names with underscores for spaces. A key with no glossary entry
// of that name simply gets no Turkish label, and attribute_label then falls back to English made
// from the key.
constexpr std::string_view kAttributeKeys[] = {"corners", "crossing", "dribbling", "finishing", "first_touch",
    "free_kick_taking", "heading", "long_shots", "long_throws", "marking", "passing", "penalty_taking", "tackling",
    "technique", "aggression", "anticipation", "bravery", "composure", "concentration", "decisions", "determination",
    "flair", "leadership", "off_the_ball", "positioning", "teamwork", "vision", "work_rate", "acceleration", "agility",
    "balance", "jumping_reach", "natural_fitness", "pace", "stamina", "strength", "aerial_reach", "command_of_area",
    "communication", "eccentricity", "handling", "kicking", "one_on_ones", "punching", "reflexes", "rushing_out",
    "throwing"};

// Attribute key -> the glossary's Turkish for the attribute of that name.
const std::unordered_map<std::string, std::string>& attribute_names() {
  // Joins the key list with the glossary once, on first use. The map owns its strings, and
  // attribute_label builds a string from its view to search it.
  static const std::unordered_map<std::string, std::string> m = [] {
    std::unordered_map<std::string, std::string> out;
    for (std::string_view key : kAttributeKeys) {
      std::string words(key);
      for (char& c : words)
        if (c == '_') c = ' ';
      // The glossary is compared in lower case, so "first_touch" becomes "first touch" and meets
      // an entry spelled "First Touch". The first entry that fits wins.
      for (const auto& r : tr_data::ATTRIBUTES)
        if (to_lower(r.en) == words) {
          out.emplace(std::string(key), std::string(r.tr));
          break;
        }
    }
    return out;
  }();
  return m;
}

// A missing key is returned as its own translation, so the caller cannot tell a miss from a hit
// without comparing. The result then points into the caller's text and has to be copied before
// that text goes away.
std::string_view look(const Map& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? key : it->second;
}

// Owning copy of a view, so that the builders can join pieces with +.
std::string S(std::string_view s) { return std::string(s); }
// Translates a captured part one level deeper. Passing the row's own depth on is what makes the
// kMaxDepth check in translate end a chain of sentences nested in sentences.
std::string T(std::string_view s, int depth) { return translate(s, depth + 1); }

// "Name, why he plays": the name as it is, the reason after the first comma that starts one the tables know.
std::string named_with_reason(std::string_view text, int depth) {
  // A name may contain a comma itself, so each ", " is tried in turn from the left. translate
  // hands back an unknown text unchanged, which makes a difference between the two the sign that a
  // reason was found. With no such reason the whole text stays as it is.
  for (size_t at = text.find(", "); at != std::string_view::npos; at = text.find(", ", at + 2)) {
    const std::string_view why = text.substr(at + 2);
    if (std::string turkish = T(why, depth); turkish != why) return S(text.substr(0, at)) + ", " + turkish;
  }
  return S(text);
}

std::string P(std::string_view s) { return position_name(s); }

// "Garbach Town" or "Garbach Town until 2027-05-31": the date reads before the word for a loan.
std::string loaned_at(std::string_view club) {
  // " until " has 7 characters and a date like 2027-05-31 has 10, so the date is the tail when the
  // text ends exactly 17 places after the match. In "Garbach Town until 2027-05-31" the match is
  // at 12 and the size is 29. Just the length is tested, not the digits.
  const size_t until = club.rfind(" until ");
  if (until == std::string_view::npos || club.size() != until + 17) return S(club) + " takımında kiralık";
  return S(club.substr(0, until)) + " takımında " + S(club.substr(until + 7)) + " tarihine kadar kiralık";
}
// Names of our players with their status marks: the names stay, the marks read in Turkish.
std::string N(std::string_view s) {
  // The outer brackets belong to the raw string, so the pattern starts and ends with a space. The
  // replacement has the same two spaces, which keeps the names on both sides apart.
  static const Regex fit(R"( or, fit now, )");
  return fit.replace_all(status_marks(s), " ya da şu an hazır olan ");
}

// Puts the ranking brackets into Turkish first and the single words after. The other order would
// turn "league" inside "(top 8% of the league)" into "lig", and the bracket patterns would no
// longer match. "shots 4.2 (top 8% of the league)" becomes "şut 4.2 (lig: ilk %8)".
std::string threat_form(std::string_view text) {
  static const Regex league(R"(\(top (\d+)% of the league\))"), top(R"(\(top (\d+)%\))");
  static const Regex rank_league(R"(\((\d+)(?:st|nd|rd|th) percentile of the league\))"),
      rank(R"(\((\d+)(?:st|nd|rd|th) percentile\))");
  static const Regex word(R"(\b(home|away|league|dribbles|shots|crosses|passes|headers|pressing|possession)\b)");
  std::string s = top.replace_all(league.replace_all(text, "(lig: ilk %\\1)"), "(ilk %\\1)");
  // Turkish writes an ordinal with a dot, so the English ending is matched but not captured:
  // "(91st percentile)" becomes "(91. yüzdelik)".
  s = rank.replace_all(rank_league.replace_all(s, "(ligde \\1. yüzdelik)"), "(\\1. yüzdelik)");
  std::string out;
  // copied marks how far s has been taken over. Each round adds the untouched stretch before a
  // word, then its Turkish; the stretch after the last word is added behind the loop.
  size_t copied = 0;
  for (const auto& m : word.find_all(s)) {
    out.append(s, copied, m.start - copied);
    out += look(words(), *m.groups[1]);
    copied = m.end;
  }
  out.append(s, copied);
  return out;
}

// Tells whether a line has a ranking bracket, which is the condition for handing it to
// threat_form. The pattern leaves the closing bracket out, so the forms with and without "of the
// league" both pass.
bool has_top(std::string_view text) {
  static const Regex re(R"(\((?:top \d+%|\d+(?:st|nd|rd|th) percentile))");
  try {
    return re.contains(text);
  } catch (const ValueError&) {
    return false;
  }
}

// The look-ahead keeps longer words out: "3 Mar" passes, while in "3 March" the "c" after "Mar"
// rejects it.
bool starts_with_date(std::string_view text) {
  static const Regex re(R"(^\d{1,2} (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)(?!\w))");
  try {
    return re.contains(text);
  } catch (const ValueError&) {
    return false;
  }
}

// Works on the shortened tail of a name list: "A, B and 3 more" becomes "A, B ve 3 kişi daha". It
// is tied to the end of the text, so the same words in the middle stay.
std::string names_more(std::string_view text) {
  static const Regex re(R"( and (\d+) more$)");
  return re.replace_all(text, " ve \\1 kişi daha");
}

// Cuts s at sep, sends the pieces through each with the caller's depth and joins them with joiner.
// The separators differ so that a compact list can be spaced out: "direct,balanced" becomes
// "direkt, dengeli".
std::string split_join(std::string_view s, std::string_view sep, std::string_view joiner,
                       std::string (*each)(std::string_view, int), int depth) {
  std::string out;
  bool first = true;
  for (const std::string& piece : split(s, sep)) {
    if (!first) out += joiner;
    first = false;
    out += each(piece, depth);
  }
  return out;
}

// The unused number is there because split_join expects a function of this shape. Stripping the
// piece lets "direct, balanced" work as well as "direct,balanced".
std::string profile_word(std::string_view s, int) { return S(look(profile(), strip(s))); }

using R = std::optional<std::string>;

// "Name: Instruction Effect (metric per90 value), ...; Name: ..." with every part in Turkish, or
// nothing when a part has no translation.
R instruction_effects(std::string_view text, int depth) {
  // All or nothing: one part that does not fit or has no Turkish drops the whole text, so the
  // reader does not get a line in two languages. The effect wording in the regex has to agree with
  // the keys of the map below, or look would leave it in English.
  static const Regex item(R"(^(.+) (Not visible|No clear effect|Visible in the stats|Stats unavailable) \((.+) per90 (\S+)\)$)");
  static const Map effects = make_map({{"Not visible", "görünmüyor"}, {"No clear effect", "belirgin etki yok"},
                                       {"Visible in the stats", "istatistiklerde görünüyor"},
                                       {"Stats unavailable", "istatistik yok"}});
  std::string out;
  for (std::string player : split(text, "; ")) {
    player = strip(player);
    // Skips blank entries, such as the one after a closing "; ".
    if (player.empty()) continue;
    const size_t colon = player.find(": ");
    if (colon == std::string::npos) return std::nullopt;
    if (!out.empty()) out += "; ";
    out += player.substr(0, colon) + ": ";
    bool first = true;
    // The items are cut at ", " before the regex sees them. An instruction or metric with a comma
    // of its own would therefore be cut in two, fail to match and drop the whole text.
    for (const std::string& piece : split(std::string_view(player).substr(colon + 2), ", ")) {
      // When the engine gives up, m stays empty and is handled like an item that does not match.
      std::optional<Regex::Match> m;
      try {
        m = item.fullmatch(piece);
      } catch (const ValueError&) {
      }
      if (!m) return std::nullopt;
      const std::string instruction = translate(*m->groups[1], depth + 1);
      const std::string metric = translate(*m->groups[3], depth + 1);
      // translate reports an unknown text by returning it unchanged. A term that is spelled alike
      // in both languages also counts as unknown here.
      if (instruction == *m->groups[1] || metric == *m->groups[3]) return std::nullopt;
      const std::string value = *m->groups[4] == "n/a" ? "yok" : *m->groups[4];
      // The metric and value keep their brackets, and "per90" turns into "/90": a value of 1.2
      // reads "(metric /90 1.2)" with the metric in Turkish.
      out += std::string(first ? "" : ", ") + instruction + " " + S(look(effects, *m->groups[2])) + " (" + metric +
             " /90 " + value + ")";
      first = false;
    }
  }
  return out;
}

// Translates the notes one by one between the dots, and a note of unknown form is kept: "23y · 18m
// left · loan" becomes "23 yaş · 18 ay kaldı · kiralık". The patterns have to cover a whole note,
// so "18m left" is not taken for a bare "18m".
std::string short_notes(std::string_view text) {
  static const Regex age(R"(^(\d+)y$)"), left(R"(^(\d+)m left$)"), months(R"(^(\d+)m$)"),
      contract(R"(^contract (\d+)m$)");
  std::vector<std::string> out;
  for (const std::string& piece : split(text, " · ")) {
    if (auto m = age.fullmatch(piece)) out.push_back(*m->groups[1] + " yaş");
    else if (auto l = left.fullmatch(piece)) out.push_back(*l->groups[1] + " ay kaldı");
    else if (auto n = months.fullmatch(piece)) out.push_back(*n->groups[1] + " ay");
    else if (auto c = contract.fullmatch(piece)) out.push_back("sözleşme " + *c->groups[1] + " ay");
    else if (piece == "loan") out.push_back("kiralık");
    else out.push_back(piece);
  }
  return join(out, " · ");
}

// The rows are tried from top to bottom, so a narrow sentence has to stand before a broad one that
// would also match it. A builder returns the Turkish text, or nothing to pass the text on to later
// rows. Rows are known by their position counted from 1, and patterns() refers to one by number,
// so adding or removing a row above it shifts that number.
const Rule kPatterns[] = {
    {R"(^Try one change before the next match: (.+)$)",
     [](const Groups& g, int d) -> R { return "Sıradaki maçtan önce tek bir değişiklik dene: " + T(g[1], d); }},
    {R"(^(\d+) contracts? ends? within a year: (.+)\. Renew or sell\.$)",
     [](const Groups& g, int) -> R {
       // The list tail is turned first, then the marks beside the names. "3 contracts end within a
       // year: A, B and 1 more. Renew or sell." becomes "3 sözleşme bir yıl içinde bitiyor: A, B
       // ve 1 kişi daha. Yenile ya da sat."
       return S(g[1]) + " sözleşme bir yıl içinde bitiyor: " + N(names_more(g[2])) + ". Yenile ya da sat.";
     }},
    {R"(^Main squad need: (.+)\. See the options in KESTRY\.$)",
     [](const Groups& g, int) -> R { return "Ana kadro ihtiyacı: " + need_name(P(g[1])) + ". Seçenekler KESTRY'de."; }},
    {R"(^(.+) is out until (.+)\.$)",
     [](const Groups& g, int) -> R { return N(g[1]) + " " + S(g[2]) + " tarihine kadar yok."; }},
    {R"(^(\d+)(?:\.|st|nd|rd|th) · (\d+) pts? · (home|away)$)",
     [](const Groups& g, int) -> R { return S(g[1]) + ". · " + S(g[2]) + " puan · " + S(look(words(), g[3])); }},
    {R"(^(home|away)$)", [](const Groups& g, int) -> R { return S(look(words(), g[1])); }},
    {R"(^(\d{1,2} \w{3}) · (league|home|away)$)",
     [](const Groups& g, int) -> R { return date_form(g[1]) + " · " + S(look(words(), g[2])); }},
    {R"(^(.+) · (\d{1,2} \w{3}) (\d{4})$)",
     [](const Groups& g, int) -> R { return S(g[1]) + " · " + date_form(g[2]) + " " + S(g[3]); }},
    {R"(^(\d+) apps · (\d+) min$)", [](const Groups& g, int) -> R { return S(g[1]) + " maç · " + S(g[2]) + " dk"; }},
    {R"(^back (\d{1,2} \w{3})$)", [](const Groups& g, int) -> R { return "dönüş " + date_form(g[1]); }},
    {R"(^injured$)", [](const Groups&, int) -> R { return "sakat"; }},
    {R"(^(.+) · (\d+) in the best XI( picked on attributes)?$)",
     [](const Groups& g, int) -> R {
       // Turkish puts the basis of the choice before the noun and the count after it, so the
       // optional third group moves to the front of the phrase.
       return S(g[1]) + " · " + (g.has(3) ? "özelliklere göre seçilen " : "") + "ilk 11'de " + S(g[2]) + " oyuncu";
     }},
    {R"(^First team \((\d+)\)$)", [](const Groups& g, int) -> R { return "A takım (" + S(g[1]) + ")"; }},
    {R"(^Loaned out \((\d+)\)$)", [](const Groups& g, int) -> R { return "Kiralıktakiler (" + S(g[1]) + ")"; }},
    {R"(^Click a player for Tamsel FM's view\. Red contract = ends within a year\. Starter / first cover come from the best XI for your squad\.$)",
     [](const Groups&, int) -> R {
       return "Tamsel FM'in görüşü için bir oyuncuya tıkla. Kırmızı sözleşme = bir yıl içinde bitiyor. İlk 11 / ilk "
              "yedek, kadron için en iyi 11'den gelir.";
     }},
    {R"(^(\d+(?:\.\d+)?) · (Starter|Backup|First cover)$)", [](const Groups& g, int) -> R { return g.text(); }},
    {R"(^(\d+)(?:\.|st|nd|rd|th) in the league · last (\d+): ([WDL]+)(?: · plays (.+))?$)",
     [](const Groups& g, int d) -> R {
       // The results are W, D or L, as the pattern lets no other letter in, so the last branch can
       // stand for L. They become G, B and M: "WWDLW" reads "GGBMG".
       std::string form(g[3]);
       for (char& c : form) c = c == 'W' ? 'G' : c == 'D' ? 'B' : 'M';
       std::string out = "ligde " + S(g[1]) + ". · son " + S(g[2]) + ": " + form;
       if (g.has(4)) out += " · oyunu: " + split_join(g[4], ",", ", ", profile_word, d);
       return out;
     }},
    {R"(^You top the league on goal difference, level on points with (.+)\.$)",
     [](const Groups& g, int) -> R { return "Averajla lidersin; puanlar eşit (ikinci: " + S(g[1]) + ")."; }},
    {R"(^You lead the league, (\d+) points? clear of (.+)\.$)",
     [](const Groups& g, int) -> R {
       // The club comes before the points in Turkish, so the two groups are used in reverse order;
       // the row for a lower place does the same.
       return "Ligin liderisin; ikinci sıradaki " + S(g[2]) + " ile aranda " + S(g[1]) + " puan var.";
     }},
    {R"(^(\d+)\. place, (\d+) points? behind (.+)\.$)",
     [](const Groups& g, int) -> R {
       return S(g[1]) + ". sıradasın; lider " + S(g[3]) + " ile aranda " + S(g[2]) + " puan var.";
     }},
    {R"(^(dribbles|shots|crosses|passes|headers).*\((?:top \d+%|\d+(?:st|nd|rd|th) percentile))",
     [](const Groups&, int) -> R { return std::nullopt; }},
    {R"(^Keep: a key starter with no like-for-like backup\.$)",
     [](const Groups&, int) -> R { return "Tut: yedeği olmayan kilit ilk 11 oyuncusu."; }},
    {R"(^A key starter with no like-for-like backup\.$)",
     [](const Groups&, int) -> R { return "Yedeği olmayan kilit ilk 11 oyuncusu."; }},
    {R"(^Keep\. If a big bid comes, (.+) can step in\.$)",
     [](const Groups& g, int) -> R { return "Tut. Büyük bir teklif gelirse yerine " + N(g[1]) + " geçebilir."; }},
    {R"(^If a big bid comes, (.+) can step in\.$)",
     [](const Groups& g, int) -> R { return "Büyük bir teklif gelirse yerine " + N(g[1]) + " geçebilir."; }},
    {R"(^Keep: he starts\.$)", [](const Groups&, int) -> R { return "Tut: ilk 11 oyuncusu."; }},
    {R"(^He starts\.$)", [](const Groups&, int) -> R { return "İlk 11 oyuncusu."; }},
    {R"(^Keep: first cover for (.+) at (.+); sell only after signing a replacement\.$)",
     [](const Groups& g, int) -> R {
       // The position leads the Turkish sentence although it is the second group. The row after
       // this one has the same advice without "Keep: ".
       return "Tut: " + P(g[2]) + " mevkiinde ilk yedek (ilk 11: " + N(g[1]) + "); yerine biri alınmadan satma.";
     }},
    {R"(^First cover for (.+) at (.+); sell only after signing a replacement\.$)",
     [](const Groups& g, int) -> R {
       return P(g[2]) + " mevkiinde ilk yedek (ilk 11: " + N(g[1]) + "); yerine biri alınmadan satma.";
     }},
    {R"(^Squad player: keep as cover, or sell for a fair fee\.$)",
     [](const Groups&, int) -> R { return "Kadro oyuncusu: yedek olarak tut ya da makul bir bedele sat."; }},
    {R"(^Keep as cover, or sell for a fair fee\.$)",
     [](const Groups&, int) -> R { return "Yedek olarak tut ya da makul bir bedele sat."; }},
    {R"(^Not in the best two XIs yet: loan him out to play\.$)",
     [](const Groups&, int) -> R { return "Henüz ilk iki 11'de değil: oynaması için kiraya ver."; }},
    {R"(^Loan him out to play\.$)", [](const Groups&, int) -> R { return "Oynaması için kiraya ver."; }},
    {R"(^Not in the best two XIs: sell or loan him to free wages\.$)",
     [](const Groups&, int) -> R { return "İlk iki 11'de değil: maaş yükünü azaltmak için sat ya da kiraya ver."; }},
    {R"(^Sell or loan him to free wages\.$)",
     [](const Groups&, int) -> R { return "Maaş yükünü azaltmak için sat ya da kiraya ver."; }},
    {R"(^(Keep|Keep for now|Squad player|Not in the best two XIs yet|Not in the best two XIs)$)",
     [](const Groups& g, int) -> R {
       // The keys repeat the alternatives of the pattern. One that is missing here would be shown
       // in English, because look returns an unknown key as it is.
       static const Map m = make_map({{"Keep", "Tut"}, {"Keep for now", "Şimdilik tut"}, {"Squad player", "Kadro oyuncusu"},
           {"Not in the best two XIs yet", "Henüz ilk iki 11'de değil"}, {"Not in the best two XIs", "İlk iki 11'de değil"}});
       return S(look(m, g[1]));
     }},
    {R"(^(Starter|Backup|Fit cover now|Plays now|On loan to us|On loan|Outside the best two XIs)(?: · (.+))?$)",
     [](const Groups& g, int) -> R {
       static const Map m = make_map({{"Starter", "İlk 11"}, {"Backup", "Yedek"}, {"Fit cover now", "Şimdi sağlam yedek"},
                                      {"Plays now", "Şimdi oynuyor"}, {"On loan to us", "Bize kiralık"},
                                      {"On loan", "Kiralık"}, {"Outside the best two XIs", "İlk iki 11'in dışında"}});
       // The position after the dot is optional and is asked for with has before it is used.
       std::string out = S(look(m, g[1]));
       if (g.has(2)) out += " · " + P(g[2]);
       return out;
     }},
    {R"(^If a bid comes: Do not accept less than (.+)\.$)",
     [](const Groups& g, int) -> R { return "Teklif gelirse: " + S(g[1]) + " altını kabul etme."; }},
    {R"(^If a bid comes: Accept offers from (.+)\.$)",
     [](const Groups& g, int) -> R { return "Teklif gelirse: " + S(g[1]) + " ve üstü teklifleri kabul et."; }},
    {R"(^contract ends (\S+): renew or sell this season$)",
     [](const Groups& g, int) -> R {
       return "sözleşmesi " + S(g[1]) + " tarihinde bitiyor: bu sezon yenile ya da sat";
     }},
    {R"(^injured, expected back (\S+)$)", [](const Groups& g, int) -> R { return "sakat, dönüşü " + S(g[1]); }},
    {R"(^Would start for you at (.+), ahead of (.+)\.$)",
     [](const Groups& g, int) -> R {
       // Turkish names the position first and the player now in the place last, in brackets.
       return P(g[1]) + " mevkiinde ilk 11'ine girer (şu an oynayan: " + S(g[2]) + ").";
     }},
    {R"(^Would start for you at (.+): nobody plays there now\.$)",
     [](const Groups& g, int) -> R {
       return P(g[1]) + " mevkiinde ilk 11'ine girer: orada şu an kimse oynamıyor.";
     }},
    {R"(^Rotation option at (.+), close to (.+)\.$)",
     [](const Groups& g, int) -> R {
       return P(g[1]) + " mevkiinde rotasyon seçeneği (seviyesi " + S(g[2]) + " ile yakın).";
     }},
    {R"(^Only depth at (.+): (.+) stays first choice\.$)",
     [](const Groups& g, int) -> R {
       return P(g[1]) + " mevkiinde yalnızca derinlik: ilk tercih " + S(g[2]) + " kalır.";
     }},
    {R"(^Chance to sign: (.+)$)", [](const Groups& g, int) -> R { return "Alınma şansı: " + S(look(realism(), g[1])); }},
    {R"(^(Realistic|Stretch|Unlikely|Unrealistic)$)", [](const Groups& g, int) -> R { return S(look(realism(), g[1])); }},
    {R"(^← (Find players|Squad)$)",
     [](const Groups& g, int) -> R { return std::string("← ") + (g[1] == "Squad" ? "Kadro" : "Oyuncu bul"); }},
    {R"(^Change for this match$)", [](const Groups&, int) -> R { return "Bu maç için değişiklik"; }},
    {R"(^(.+?): (.+) (?:→|->) (.+?)( \(moves from (?:another position|slot \d+|[A-Za-z -]+)\))?$)",
     [](const Groups& g, int) -> R {
       // The pattern fits many texts with a colon and an arrow, so the part before the colon must
       // be a known position; other texts go on to later rows. Where a player moves from is
       // dropped: "(moves from slot 4)" and the other forms all read "(başka mevkiden kayıyor)".
       // An arrow typed as "->" is written as "→".
       if (!positions().contains(g[1])) return std::nullopt;
       std::string out = P(g[1]) + ": " + S(g[2]) + " → " + S(g[3]);
       if (g.has(4)) out += " (başka mevkiden kayıyor)";
       return out;
     }},
    {R"(^0-100 against players in the same position in your leagues · (.+)$)",
     [](const Groups& g, int) -> R {
       // Brackets and plus signs are escaped because these are regexes. As statics they are
       // compiled once, on the first text that reaches this row.
       static const Regex only(R"(attributes only \(no league minutes yet\))"), plus(R"(attributes \+ this season)"),
           unrated(R"(attributes only \(his minutes are not rated\))");
       // The three notes have no wording in common and the Turkish contains none of the English,
       // so the order of the nested replacements does not change the result. A basis that fits
       // none of them stays as it is.
       return "Liglerindeki aynı mevkideki oyunculara göre 0-100 · " +
              plus.replace_all(only.replace_all(unrated.replace_all(g[1], "yalnızca özellikler (dakikaları puanlanmıyor)"),
                                                 "yalnızca özellikler (henüz lig dakikası yok)"),
                               "özellikler + bu sezon");
     }},
    {R"(^Attributes are shown for players in your squad; for others, see their best roles\.$)",
     [](const Groups&, int) -> R {
       return "Özellikler kadrondaki oyuncular için gösterilir; diğerleri için en iyi rollerine bak.";
     }},
    {R"(^(.+) · (Would start|Rotation|Depth|Would start \(empty position\))$)",
     [](const Groups& g, int) -> R {
       static const Map m = make_map({{"Would start", "İlk 11'e girer"}, {"Rotation", "Rotasyon"},
           {"Depth", "Derinlik"}, {"Would start (empty position)", "İlk 11'e girer (mevki boş)"}});
       return S(g[1]) + " · " + S(look(m, g[2]));
     }},
    {R"(^on loan at (.+)$)",
     [](const Groups& g, int) -> R {
       // An injured loanee's mark is a later row.
       if (g[1].find(", injured until ") != std::string_view::npos || g[1].find(" until ") != std::string_view::npos)
         return std::nullopt;
       // Reached just for a club with no date. A text with " until " is declined above, because
       // this broad pattern would take club and date together as the club's name before the dated
       // rows get their turn.
       return S(g[1]) + " takımında kiralık";
     }},
    {R"(^(\d+)% of the wage budget used$)",
     [](const Groups& g, int) -> R {
       // The figure is the subject here, so the plain ending is asked for: 85 gives "%85'i
       // kullanılıyor" and 20 gives "%20'si kullanılıyor".
       return "maaş bütçesinin %" + S(g[1]) + "'" + number_suffix(g[1], false) + " kullanılıyor";
     }},
    {R"(^You can add about (.+) a week in wages\.$)",
     [](const Groups& g, int) -> R { return "Haftalık yaklaşık " + S(g[1]) + " maaş ekleyebilirsin."; }},
    {R"(^(\w+) (\d{4}) · from your save, in euros\.$)",
     [](const Groups& g, int) -> R { return S(look(month_names(), g[1])) + " " + S(g[2]) + " · kayıttan, avro olarak."; }},
    {R"(^(January|February|March|April|May|June|July|August|September|October|November|December) (\d{4})$)",
     [](const Groups& g, int) -> R { return S(look(month_names(), g[1])) + " " + S(g[2]); }},
    {R"(^VANTOR needs a few league matches with this tactic\.$)",
     [](const Groups&, int) -> R { return "VANTOR'un bu taktikle birkaç lig maçına ihtiyacı var."; }},
    {R"(^(\d+) · (\d+)y · (\d+)m left$)",
     [](const Groups& g, int) -> R { return S(g[1]) + " · " + S(g[2]) + " yaş · " + S(g[3]) + " ay kaldı"; }},
    {R"(^[^:;]+: .+ (?:Not visible|No clear effect|Visible in the stats|Stats unavailable) \(.+\)(?:;.*)?$)",
     [](const Groups& g, int d) -> R { return instruction_effects(g.text(), d); }},
    {R"(^(Left|Right) (Corners|Throw-Ins|Wide Free Kicks|Deep Free Kicks)(:.*)?$)",
     [](const Groups& g, int) -> R {
       static const Map m = make_map({{"Corners", "kornerler"}, {"Throw-Ins", "taç atışları"},
                                      {"Wide Free Kicks", "kanattan serbest vuruşlar"},
                                      {"Deep Free Kicks", "geriden serbest vuruşlar"}});
       // The third group carries the colon and the names of the takers; N leaves the names alone
       // and turns their status marks. "Left Corners: A" becomes "Sol kornerler: A".
       return std::string(g[1] == "Left" ? "Sol " : "Sağ ") + S(look(m, g[2])) + N(g[3]);
     }},
    {R"(^Direct Free Kicks \(second\)(:.*)?$)",
     [](const Groups& g, int) -> R { return "Direkt serbest vuruşlar (ikinci)" + N(g[1]); }},
    {R"(^Captains:(.*)$)", [](const Groups& g, int) -> R { return "Kaptanlar:" + N(g[1]); }},
    {R"(^(· )?their (playmaker|best crosser) \((.+) ([\d.]+)\)$)",
     [](const Groups& g, int) -> R {
       static const Map m = make_map({{"vision/passing/technique", "vizyon/pas/teknik"}, {"Crossing", "Orta"}});
       // The leading dot, when present, is captured with its space and put back, so the line still
       // joins on to the text before it. Attribute wording that the map does not have is kept.
       return S(g[1]) + (g[2] == "playmaker" ? "oyun kurucuları" : "en iyi ortacıları") + " (" + S(look(m, g[3])) +
              " " + S(g[4]) + ")";
     }},
    {R"(^aerial matchup difference (-?[\d.]+) \(our - their regulars' Heading/Jumping Reach\)$)",
     [](const Groups& g, int) -> R {
       return "hava topu eşleşmesi farkı " + S(g[1]) + " (bizim eksi onların düzenli oynayanları, Kafa/Zıplama)";
     }},
    {R"(^Starter's contract ends (\S+)$)",
     [](const Groups& g, int) -> R { return "İlk 11 oyuncusunun sözleşmesi " + S(g[1]) + " tarihinde bitiyor"; }},
    {R"(^Contract ending: Renew now or he leaves free on (.+)\.$)",
     [](const Groups& g, int) -> R { return "Sözleşmesi bitiyor: şimdi yenile, yoksa " + date_form(g[1]) + " tarihinde bedelsiz ayrılır."; }},
    {R"(^(.+\.) Renew now or he leaves free on (.+)\.$)",
     [](const Groups& g, int d) -> R { return T(g[1], d) + " Şimdi yenile, yoksa " + date_form(g[2]) + " tarihinde bedelsiz ayrılır."; }},
    {R"(^contract ends (\S+): renew now or he leaves free on (.+)$)",
     [](const Groups& g, int) -> R {
       // The first date is kept as written. The second goes through date_form, which turns "30 Jun
       // 2027" into "30 Haz 2027" and does not touch a date in figures.
       return "sözleşmesi " + S(g[1]) + " tarihinde bitiyor: şimdi yenile, yoksa " + date_form(g[2]) + " tarihinde bedelsiz ayrılır";
     }},
    {R"(^On loan(?: at (.+))?: ours, playing elsewhere; his loan minutes are unknown, so no recall is judged\.$)",
     [](const Groups& g, int) -> R {
       // The club group may include " until " and a date, which loaned_at moves to its Turkish
       // place.
       return (g.has(1) ? loaned_at(g[1]) : std::string("Kiralık")) +
              ": bizim oyuncumuz, başka kulüpte oynuyor; kiralık dakikaları bilinmediği için geri çağırma değerlendirilmedi.";
     }},
    {R"(^Renew now or he leaves free on (.+?)(\.?)$)",
     [](const Groups& g, int) -> R { return "Şimdi yenile, yoksa " + date_form(g[1]) + " tarihinde bedelsiz ayrılır" + S(g[2]); }},
    {R"(^Contract has already expired\.$)", [](const Groups&, int) -> R { return "Sözleşmesi zaten bitti."; }},
    {R"(^contract has already expired$)", [](const Groups&, int) -> R { return "sözleşmesi zaten bitti"; }},
    {R"(^renew now or he leaves free on (.+?)(\.?)$)",
     [](const Groups& g, int) -> R { return "şimdi yenile, yoksa " + date_form(g[1]) + " tarihinde bedelsiz ayrılır" + S(g[2]); }},
    {R"(^contract ended (\S+)$)", [](const Groups& g, int) -> R { return "sözleşmesi " + S(g[1]) + " tarihinde bitti"; }},
    {R"(^Contract has already expired \((.+)\): he is no longer ours to sell, loan out or plan with\.$)",
     [](const Groups& g, int) -> R {
       return "Sözleşmesi zaten bitti (" + S(g[1]) + "): artık satılacak, kiralanacak ya da planlanacak oyuncumuz değil.";
     }},
    {R"(^On loan(?: at (.+))? until his contract ends on ([^:]+)(: he does not come back unless he is renewed now\.)?$)",
     [](const Groups& g, int) -> R {
       // The date group excludes a colon, so it cannot swallow the optional tail that starts with
       // one. Club and tail are each tested with has, since both may be absent.
       return std::string(g.has(1) ? S(g[1]) + " takımında " : "") + "sözleşmesinin bittiği " + date_form(g[2]) +
              " tarihine kadar kiralık" + (g.has(3) ? ": şimdi yenilenmezse geri dönmez." : "");
     }},
    {R"(^Starter's loan ends (\S+)$)",
     [](const Groups& g, int) -> R { return "İlk 11 oyuncusunun kiralık süresi " + S(g[1]) + " tarihinde bitiyor"; }},
    {R"(^(.+) · provisional: reputation unconfirmed$)",
     [](const Groups& g, int d) -> R { return T(g[1], d) + " · geçici: itibar doğrulanmadı"; }},
    {R"(^Overall level: overall level requires review · (\d+) match sample$)",
     [](const Groups& g, int) -> R { return "Genel seviye: gözden geçirilmeli · " + S(g[1]) + " maçlık örneklem"; }},
    {R"(^Aerial matchup: (no clear aerial difference|our aerial edge at set pieces|their set-piece aerial threat is higher than our aerial cover) \(heading and jumping reach: ours ([\d.]+), theirs ([\d.]+)\)$)",
     [](const Groups& g, int) -> R {
       // The three readings allowed by the pattern start with "no", "our" and "their", so the
       // first word is enough to tell them apart.
       const std::string reading = g[1].starts_with("no") ? "belirgin fark yok"
                                   : g[1].starts_with("our") ? "duran toplarda hava üstünlüğümüz var"
                                                             : "duran toplarda onların hava tehdidi bizim hava savunmamızdan yüksek";
       return "Hava topu eşleşmesi: " + reading + " (kafa ve zıplama: bizim " + S(g[2]) + ", onların " + S(g[3]) + ")";
     }},
    {R"(^· Starter's contract ends (\S+)$)",
     [](const Groups& g, int) -> R { return "· İlk 11 oyuncusunun sözleşmesi " + S(g[1]) + " tarihinde bitiyor"; }},
    {R"(^players with league minutes this season; dashed line = (\d+)$)",
     [](const Groups& g, int) -> R { return "bu sezon lig dakikası olan oyuncular; kesik çizgi = " + S(g[1]); }},
    {R"(^(.+) per match: (WEAKNESS|STRENGTH|not significant) · (P\d+|—)$)",
     [](const Groups& g, int d) -> R {
       const std::string metric = T(g[1], d), status = T(g[2], d);
       // An unchanged metric is accepted when has_english_word finds nothing in it, as a name may
       // need no translation. Otherwise the row declines, which avoids English with Turkish around
       // it.
       if (metric == g[1] && has_english_word(g[1])) return std::nullopt;
       return metric + " /maç: " + status + " · " + S(g[3]);
     }},
    {R"(^One player carries (\d+)pct shortfall$)",
     [](const Groups& g, int) -> R {
       // Here the figure is the object of the sentence, so the accusative ending is asked for:
       // 60pct becomes "%60'ını".
       return "Eksiğin %" + S(g[1]) + "'" + number_suffix(g[1], true) + " tek oyuncu taşıyor";
     }},
    {R"(^Do not accept less than (.+)\.$)",
     [](const Groups& g, int) -> R { return S(g[1]) + " altını kabul etme."; }},
    {R"(^Accept offers from (.+)\.$)",
     [](const Groups& g, int) -> R { return S(g[1]) + " ve üstü teklifleri kabul et."; }},
    // Status marks of our players and the lines that carry them.
    {R"(^Click a player for Tamsel FM's view\. Red contract = ends within a year\. Starter / first cover come from the best XI picked on attributes at full strength; an injured or loaned-out player carries his status beside his name, and the fit player who takes his place is named beside his role\.$)",
     [](const Groups&, int) -> R {
       // An earlier row begins with the same words but ends sooner. Both patterns are matched
       // against the whole text, so neither can take the other's sentence.
       return "Tamsel FM'in görüşü için bir oyuncuya tıkla. Kırmızı sözleşme = bir yıl içinde bitiyor. İlk 11 / ilk "
              "yedek, tam kadroyla özelliklere göre seçilen en iyi 11'den gelir; sakat ya da kiralıktaki oyuncunun "
              "durumu adının yanında, yerini alan sağlam oyuncu da rolünün yanında yazar.";
     }},
    {R"(^(.+) is ((?:injured until|on loan)[^·]*)\.$)", [](const Groups& g, int d) -> R { return S(g[1]) + " " + T(g[2], d) + "."; }},
    {R"(^Let his contract run and sell before it ends, as ORREL's contract actions advise\.?$)",
     [](const Groups&, int) -> R { return "Sözleşmesinin bitmesine izin ver ve bitmeden sat (ORREL'in sözleşme önerisi)."; }},
    {R"(^contract ends (\S+): (renew now|renew early|let run \(sell before expiry\)), as ORREL's contract actions advise$)",
     [](const Groups& g, int) -> R {
       // The pattern admits three actions, so whatever is not one of the first two is the advice
       // to let the contract run.
       const std::string what = g[2] == "renew now" ? "şimdi yenile" : g[2] == "renew early" ? "erken yenile" : "bitmesine izin ver (bitmeden sat)";
       return "sözleşmesi " + S(g[1]) + " tarihinde bitiyor: " + what + " (ORREL'in sözleşme önerisi)";
     }},
    {R"(^yet his league output this season is in the top quarter of his position: performance score (\S+) as (.+) \(metric percentiles against the leagues' players\)$)",
     [](const Groups& g, int d) -> R {
       // The role comes before the score in Turkish, so group 2 is used first, translated one
       // level deeper.
       return "ama bu sezonki lig üretimi mevkisinde ilk çeyrekte: " + T(g[2], d) + " olarak performans puanı " + S(g[1]) +
              " (liglerdeki oyunculara göre metrik yüzdelikleri)";
     }},
    {R"(^(?:Squad health delta vs previous scan|Squad health change since the last analysis): (\S+)\.$)",
     [](const Groups& g, int d) -> R { return "Kadro sağlığında son analizden bu yana değişim: " + T(g[1], d) + "."; }},
    {R"(^Requests sent to KESTRY: (\d+)(?: \(([^()]+)\))?(; KESTRY answers them later in this analysis \(KESTRY page\)|; KESTRY's answers attached)?$)",
     [](const Groups& g, int) -> R {
       // Both the list in brackets and the tail are optional and are added when present. An entry
       // like "Squad upgrade" goes through need_name and reads "Kadro takviyesi".
       std::string out = "KESTRY'ye gönderilen istek: " + S(g[1]);
       if (g.has(2)) {
         std::string names;
         for (const std::string& n : split(g[2], ", ")) names += (names.empty() ? "" : ", ") + need_name(n);
         out += " (" + names + ")";
       }
       // The two tails differ right after the name: one goes on with " answers", the other with
       // "'s answers". The test includes the space, so the second form does not pass it.
       if (g.has(3))
         out += g[3].starts_with("; KESTRY answers") ? "; KESTRY bunları bu analizin ilerleyen adımında yanıtlıyor (KESTRY sayfası)"
                                                     : "; KESTRY'nin yanıtları eklendi";
       return out;
     }},
    {R"(^Searched as (a backup|a successor|an upgrade): [^;]+; candidates from (?:the top (\d+) leagues|(all leagues)|(.+)), ranked by need constraints met, then Kestry Value\.$)",
     [](const Groups& g, int) -> R {
       // The English explanation between the colon and the semicolon is matched but not captured;
       // the kind of search alone selects the Turkish one.
       const std::string how = g[1] == "a backup"      ? "Yedek olarak arandı: yalnızca ilk 11 oyuncusundan iyileri değil, ihtiyaca uyan her aday"
                               : g[1] == "a successor" ? "Halef olarak arandı: mevki boşaldığında yerini alacak adaylar"
                                                       : "Takviye olarak arandı: ilk 11 oyuncusundan daha iyi adaylar";
       // One of three groups holds the leagues: a number for the top leagues, the words for all of
       // them, or a free list, which is shown as it came.
       const std::string where = g.has(2) ? "ilk " + S(g[2]) + " lig" : g.has(3) ? std::string("tüm ligler") : S(g[4]);
       return how + "; adaylar: " + where + "; önce karşılanan ihtiyaç koşuluna, sonra Kestry değerine göre sıralı.";
     }},
    // A need by name alone, as a table cell names it.
    {R"(^([A-Z][A-Za-z -]+) (?:backup|upgrade|successor)$)",
     [](const Groups& g, int) -> R {
       // The whole text is passed on rather than the first group, because need_name splits off the
       // kind of need itself. A position it does not know stays in English before the Turkish
       // kind.
       const std::string out = need_name(g.text());
       if (out == g.text()) return std::nullopt;
       return out;
     }},
    {R"(^ORREL need (\d+) of (\d+): (.+)$)",
     [](const Groups& g, int) -> R { return "ORREL ihtiyacı " + S(g[1]) + "/" + S(g[2]) + ": " + need_name(g[3]); }},
    {R"(^ORREL's needs, in order: (.+)$)",
     [](const Groups& g, int) -> R {
       std::string out;
       for (const std::string& n : split(g[1], " · ")) {
         const size_t dot = n.find(". ");
         // An entry may carry its rank. In "2. Squad upgrade" the dot is at 1, so "2. " is kept
         // and the rest goes to need_name, giving "2. Kadro takviyesi". Without ". " the whole
         // entry is taken as a need.
         out += (out.empty() ? "" : " · ") + (dot == std::string::npos ? need_name(n) : n.substr(0, dot + 2) + need_name(n.substr(dot + 2)));
       }
       return "ORREL'in ihtiyaçları, sırasıyla: " + out;
     }},
    {R"(^Grouped by kind for this week; ORREL's weekly report lists its (\d+) decisions one by one\.$)",
     [](const Groups& g, int) -> R {
       return "Bu hafta için türe göre toplandı; ORREL'in haftalık raporu " + S(g[1]) + " kararı tek tek listeler.";
     }},
    {R"(^plays now: (.+)$)", [](const Groups& g, int d) -> R { return "şimdi oynayan: " + named_with_reason(g[1], d); }},
    {R"(^fit cover now: (.+)$)", [](const Groups& g, int d) -> R { return "şimdi sağlam yedek: " + named_with_reason(g[1], d); }},
    {R"(^cover now: (.+)$)", [](const Groups& g, int d) -> R { return "şimdi yedek: " + named_with_reason(g[1], d); }},
    {R"(^Whole squad \((\d+)\)$)", [](const Groups& g, int) -> R { return "Tüm kadro (" + S(g[1]) + ")"; }},
    {R"(^DECISIONS REQUIRED \((\d+)\)$)", [](const Groups& g, int) -> R { return "KARAR GEREKİYOR (" + S(g[1]) + ")"; }},
    {R"(^and (\d+) more in the weekly report$)",
     [](const Groups& g, int) -> R { return "haftalık raporda " + S(g[1]) + " tane daha"; }},
    {R"(^Review the VANTOR personnel check: (.+)$)",
     [](const Groups& g, int d) -> R { return "VANTOR kadro kontrolünü gözden geçir: " + T(g[1], d); }},
    {R"(^On loan(?: at (.+))?: ours, playing elsewhere; (recall advised|no recall advised)(.*)$)",
     [](const Groups& g, int) -> R {
       // The advice decides the Turkish text, and the English after it is matched and dropped. The
       // row has to stand before the plain "On loan at ..." row, whose club group would take all
       // of this as a club name.
       return (g.has(1) ? loaned_at(g[1]) : std::string("Kiralık")) + ": bizim oyuncumuz, başka kulüpte oynuyor; " +
              (g[2] == "no recall advised" ? "geri çağırma önerilmiyor." : "geri çağırılması öneriliyor (kiralıkta süre payı düşük ya da ölçülen gelişim yok).");
     }},
    {R"(^On loan(?: at (.+))?$)",
     [](const Groups& g, int) -> R { return g.has(1) ? loaned_at(g[1]) : std::string("Kiralık"); }},
    {R"(^[Oo]n loan from ([^,]+?)(?: until (\d{4}-\d{2}-\d{2}))?$)",
     [](const Groups& g, int) -> R {
       // The club group takes as little as it can, which leaves an optional date at the end to the
       // second group. "another club" is not a name and gets words of its own.
       return (g[1] == "another club" ? std::string("Başka bir kulüpten ") : S(g[1]) + " kulübünden ") +
              (g.has(2) ? S(g[2]) + " tarihine kadar " : std::string()) + "kiralık";
     }},
    {R"(^Ours, playing elsewhere; (recall advised|no recall advised)(.*)$)",
     [](const Groups& g, int) -> R {
       // The first piece is made a string because both choices are plain character pointers, and
       // two of those cannot be added.
       return std::string("Bizim oyuncumuz, başka kulüpte oynuyor; ") +
              (g[1] == "no recall advised" ? "geri çağırma önerilmiyor." : "geri çağırılması öneriliyor (kiralıkta süre payı düşük ya da ölçülen gelişim yok).");
     }},
    {R"(^verdict from the best two XIs picked on attributes only$)",
     [](const Groups&, int) -> R { return "karar yalnızca özelliklere göre seçilen en iyi iki 11'den"; }},
    {R"(^yet a regular starter this season: (\d+) starts of the squad's most (\d+)$)",
     [](const Groups& g, int) -> R {
       return "ama bu sezon düzenli ilk 11 oyuncusu: " + S(g[1]) + " maçta ilk 11 (kadroda en çok " + S(g[2]) + ")";
     }},
    {R"(^on loan at (.+) until (\d{4}-\d{2}-\d{2}), injured until (\d{4}-\d{2}-\d{2})$)",
     [](const Groups& g, int) -> R {
       // Such texts get this far because the undated loan row further up declines whatever
       // contains " until ".
       return S(g[1]) + " takımında " + S(g[2]) + " tarihine kadar kiralık, " + S(g[3]) + " tarihine kadar sakat";
     }},
    {R"(^on loan from (.+) until (\d{4}-\d{2}-\d{2}), injured until (\d{4}-\d{2}-\d{2})$)",
     [](const Groups& g, int) -> R {
       return S(g[1]) + " kulübünden " + S(g[2]) + " tarihine kadar kiralık, " + S(g[3]) + " tarihine kadar sakat";
     }},
    {R"(^on loan at ([^,]+) until his contract ends on (\d{4}-\d{2}-\d{2})$)",
     [](const Groups& g, int) -> R { return S(g[1]) + " takımında kiralık, sözleşmesi " + S(g[2]) + " tarihinde bitiyor"; }},
    {R"(^on loan until his contract ends on (\d{4}-\d{2}-\d{2})$)",
     [](const Groups& g, int) -> R { return "sözleşmesi " + S(g[1]) + " tarihinde bitene kadar kiralık"; }},
    {R"(^on loan at ([^,]+) until (\d{4}-\d{2}-\d{2})$)",
     [](const Groups& g, int) -> R { return S(g[1]) + " takımında " + S(g[2]) + " tarihine kadar kiralık"; }},
    {R"(^on loan from ([^,]+) until (\d{4}-\d{2}-\d{2})$)",
     [](const Groups& g, int) -> R { return S(g[1]) + " kulübünden " + S(g[2]) + " tarihine kadar kiralık"; }},
    {R"(^on loan at (.+), injured until (\d{4}-\d{2}-\d{2})$)",
     [](const Groups& g, int) -> R { return S(g[1]) + " takımında kiralık, " + S(g[2]) + " tarihine kadar sakat"; }},
    {R"(^on loan$)", [](const Groups&, int) -> R { return "kiralık"; }},
    {R"(^on loan until (\d{4}-\d{2}-\d{2})$)", [](const Groups& g, int) -> R { return S(g[1]) + " tarihine kadar kiralık"; }},
    {R"(^on loan until (\d{4}-\d{2}-\d{2}), injured until (\d{4}-\d{2}-\d{2})$)",
     [](const Groups& g, int) -> R { return S(g[1]) + " tarihine kadar kiralık, " + S(g[2]) + " tarihine kadar sakat"; }},
    {R"(^back (\d{4}-\d{2}-\d{2})$)", [](const Groups& g, int) -> R { return "dönüş " + S(g[1]); }},
    {R"(^injured until (\d{4}-\d{2}-\d{2})$)", [](const Groups& g, int) -> R { return S(g[1]) + " tarihine kadar sakat"; }},
    // One of the club's other sides (reserves, a youth team).
    // A chart label: the player, then the side he plays for.
    {R"(^(.+) · of ([^·,]+ (?:U\d{2}|Reserves|II|B))$)",
     [](const Groups& g, int) -> R { return S(g[1]) + " · " + S(g[2]) + " oyuncusu"; }},
    {R"(^of ([^,]+ (?:U\d{2}|Reserves|II|B))(?:, injured until (\d{4}-\d{2}-\d{2}))?$)",
     [](const Groups& g, int) -> R {
       // The side's name is kept, since it is a proper name; the injury is added when the second
       // group took part in the match.
       return S(g[1]) + " oyuncusu" + (g.has(2) ? ", " + S(g[2]) + " tarihine kadar sakat" : std::string());
     }},
    {R"(^(\d+) · ((?:injured until|on loan).*)$)", [](const Groups& g, int d) -> R { return S(g[1]) + " · " + T(g[2], d); }},
    {R"(^(.+) · ((?:injured until|on loan)[^·]*)$)", [](const Groups& g, int d) -> R { return S(g[1]) + " · " + T(g[2], d); }},
    {R"(^Starter injured until (\d{4}-\d{2}-\d{2})$)",
     [](const Groups& g, int) -> R { return "İlk 11 oyuncusu " + S(g[1]) + " tarihine kadar sakat"; }},
    {R"(^Player quality 0-100 from the player search: against players at (\w+(?:/\w+)*) in the top (\d+) leagues · (.+)$)",
     [](const Groups& g, int) -> R {
       // The same three notes on the basis of a score as in the 0-100 row further up. A change of
       // their wording has to be made in both rows.
       static const Regex only(R"(attributes only \(no league minutes yet\))"), plus(R"(attributes \+ this season)"),
           unrated(R"(attributes only \(his minutes are not rated\))");
       // The number of leagues comes before the positions in Turkish. The positions, which may be
       // several joined by "/", go through gloss.
       return "Oyuncu kalitesi 0-100, oyuncu aramasından: ilk " + S(g[2]) + " ligde " + gloss(g[1]) +
              " oynayanlara göre · " +
              plus.replace_all(only.replace_all(unrated.replace_all(g[3], "yalnızca özellikler (dakikaları puanlanmıyor)"),
                                                 "yalnızca özellikler (henüz lig dakikası yok)"),
                               "özellikler + bu sezon");
     }},
    {R"(^(\d+(?:\.\d)?) years left$)", [](const Groups& g, int) -> R { return S(g[1]) + " yıl kaldı"; }},
    // A player's short notes on the depth pages: score, age, months left, loan, contract.
    {R"(^(?=.*\b\d+[ym]\b)(?:\d+y?|\d+m(?: left)?|loan|contract \d+m)(?: · (?:\d+y?|\d+m(?: left)?|loan|contract \d+m))*$)",
     [](const Groups& g, int) -> R { return short_notes(g.text()); }},
    // The card of a stand-in and of a player on loan to us.
    {R"(^Keep: he plays (.+) now in place of (.+); sell only after signing a replacement\.$)",
     [](const Groups& g, int) -> R {
       return "Tut: " + P(g[1]) + " mevkiinde şimdi " + N(g[2]) + " yerine oynuyor; yerine biri alınmadan satma.";
     }},
    {R"(^He plays (.+) now in place of (.+); sell only after signing a replacement\.$)",
     [](const Groups& g, int) -> R {
       return P(g[1]) + " mevkiinde şimdi " + N(g[2]) + " yerine oynuyor; yerine biri alınmadan satma.";
     }},
    {R"(^(Keep for now: h|H)e is the fit cover at (.+) now in place of (.+); review a sale only when the injured are back\.$)",
     [](const Groups& g, int) -> R {
       // The first group takes in the letter before "e", so one row serves both forms: a bare "H"
       // means the sentence starts with "He", and anything else means "Keep for now: he", which
       // needs the Turkish opening.
       return std::string(S(g[1]) == "H" ? "" : "Şimdilik tut: ") + P(g[2]) + " mevkiinde şimdi " + N(g[3]) +
              " yerine sağlam yedek o; satışı ancak sakatlar dönünce düşün.";
     }},
    {R"(^He plays for us until then; not ours to renew, sell or loan out\.$)",
     [](const Groups&, int) -> R {
       return "O zamana kadar bizim için oynuyor; sözleşmesini yenilemek, satmak ya da kiraya vermek bize düşmez.";
     }},
};

const RuleSet& patterns() {
  // Row 21 is the threat line, the row whose pattern does not run to the end of the text, so it is
  // matched as a prefix. The number has to follow that row when rows are added or removed above
  // it. The set is built once, on first use.
  static const RuleSet set(kPatterns, std::size(kPatterns), {21});
  return set;
}

}  // namespace

// Turns each "day month" pair inside a longer text and copies the rest: "30 Jun 2027" becomes "30
// Haz 2027". Full month names are left alone, as the word boundary fails inside "March". If the
// engine gives up, the text is returned as it was.
std::string date_form(std::string_view text) {
  static const Regex re(R"(\b(\d{1,2}) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\b)");
  std::vector<Regex::Match> found;
  try {
    found = re.find_all(text);
  } catch (const ValueError&) {
    return std::string(text);
  }
  std::string out;
  size_t copied = 0;
  for (const auto& m : found) {
    out.append(text.substr(copied, m.start - copied));
    out += *m.groups[1] + " ";
    // The regex admits just the months of this table, so one entry fits each match.
    for (const auto& [en, tr] : kMonths)
      if (en == *m.groups[2]) out += tr;
    // The next stretch starts behind the month, so a year and other text after it are carried over
    // unchanged.
    copied = m.end;
  }
  out.append(text.substr(copied));
  return out;
}

// An unknown position comes back as given, so callers can use the result without a check.
std::string position_name(std::string_view text) { return S(look(positions(), text)); }

// Swaps the kind of need at the end and translates what stands before it: "Squad backup" becomes
// "Kadro yedeği". "Squad" is not a position and so is handled apart. A text without one of the
// three endings is returned unchanged.
std::string need_name(std::string_view text) {
  static const std::pair<std::string_view, std::string_view> kinds[] = {
      {" backup", " yedeği"}, {" upgrade", " takviyesi"}, {" successor", " halefi"}};
  // The size test leaves a bare ending alone, since there would be no position in front of it.
  for (const auto& [en, tr] : kinds)
    if (text.size() > en.size() && text.ends_with(en)) {
      const std::string_view where = text.substr(0, text.size() - en.size());
      return (where == "Squad" ? std::string("Kadro") : position_name(where)) + std::string(tr);
    }
  return S(text);
}

// Rewrites the bracketed marks beside names and keeps the text between them. The club parts
// exclude brackets, so a match cannot run from one player's mark into the next.
std::string status_marks(std::string_view s) {
  static const Regex injured(R"(\(injured until (\d{4}-\d{2}-\d{2})\))"),
      loan_hurt(R"(\(on loan at ([^()]+), injured until (\d{4}-\d{2}-\d{2})\))"), loan(R"(\(on loan at ([^()]+)\))"),
      borrowed(R"(\(on loan from ([^()]+)\))"),
      plain_loan(R"(\(on loan\))");
  // Dated loans either way, an injury beside them or not: the longest marks first.
  static const std::pair<Regex, const char*> dated[] = {
      {Regex(R"(\(on loan at ([^(),]+) until his contract ends on (\d{4}-\d{2}-\d{2})\))"),
       "(\\1 takımında kiralık, sözleşmesi \\2 tarihinde bitiyor)"},
      {Regex(R"(\(on loan at ([^(),]+) until (\d{4}-\d{2}-\d{2}), injured until (\d{4}-\d{2}-\d{2})\))"),
       "(\\1 takımında \\2 tarihine kadar kiralık, \\3 tarihine kadar sakat)"},
      {Regex(R"(\(on loan from ([^(),]+) until (\d{4}-\d{2}-\d{2}), injured until (\d{4}-\d{2}-\d{2})\))"),
       "(\\1 kulübünden \\2 tarihine kadar kiralık, \\3 tarihine kadar sakat)"},
      {Regex(R"(\(on loan at ([^(),]+) until (\d{4}-\d{2}-\d{2})\))"), "(\\1 takımında \\2 tarihine kadar kiralık)"},
      {Regex(R"(\(on loan from ([^(),]+) until (\d{4}-\d{2}-\d{2})\))"), "(\\1 kulübünden \\2 tarihine kadar kiralık)"}};
  std::string out(s);
  // The dated marks go first because the patterns after them take anything up to the bracket as
  // the club. "(on loan at X until 2027-05-31)" would then read as a club called "X until
  // 2027-05-31". A mark that is already Turkish no longer begins with "(on loan", so later steps
  // pass over it.
  for (const auto& [mark, turkish] : dated) out = mark.replace_all(out, turkish);
  out = loan_hurt.replace_all(out, "(\\1 takımında kiralık, \\2 tarihine kadar sakat)");
  out = loan.replace_all(out, "(\\1 takımında kiralık)");
  out = borrowed.replace_all(out, "(\\1 kulübünden kiralık)");
  out = plain_loan.replace_all(out, "(kiralık)");
  // A player of the club's reserves or youth side, named beside the first team's.
  static const Regex side_hurt(R"(\(of ([^(),]+ (?:U\d{2}|Reserves|II|B)), injured until (\d{4}-\d{2}-\d{2})\))"),
      side(R"(\(of ([^(),]+ (?:U\d{2}|Reserves|II|B))\))"),
      side_after_dot(R"(· of ([^(),·]+ (?:U\d{2}|Reserves|II|B))\b)");
  // The side's name is captured up to its ending, such as U19 or II, and kept. The last of these
  // three patterns serves chart labels, where the side follows a dot and has no brackets.
  out = side_hurt.replace_all(out, "(\\1 oyuncusu, \\2 tarihine kadar sakat)");
  out = side.replace_all(out, "(\\1 oyuncusu)");
  out = side_after_dot.replace_all(out, "· \\1 oyuncusu");
  // This pattern needs the injury alone in the brackets. Marks that combine it with a loan or a
  // side were dealt with above.
  return injured.replace_all(out, "(\\1 tarihine kadar sakat)");
}

namespace {
// A page sets names and status marks inside its sentences, so a text run can be a sentence with the mark's
// punctuation still around it ("): starter's contract ends soon", "(Renew now)"). The sentence is translated
// on its own and the punctuation kept; nothing when the sentence inside is not known either.
std::optional<std::string> peeled(std::string_view text, int depth) {
  // The dot is in the leading set but not in the trailing one. The trailing set is plain ASCII, so
  // trimming from the right cannot cut a multi-byte character.
  constexpr std::string_view kLead = " :;,()·", kTrail = " :;,()";
  // from and to close in on the sentence. For "): starter's contract ends soon" from stops at 3. A
  // text starting with "£" shares its first byte with the dot: from passes that byte, finds itself
  // on a continuation byte and steps back, so the sign stays whole.
  size_t from = 0, to = text.size();
  while (from < to && kLead.find(text[from]) != std::string_view::npos) ++from;
  // "·" is two bytes in UTF-8: both are in the set, but only as the whole mark.
  while (from > 0 && from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
  while (to > from && kTrail.find(text[to - 1]) != std::string_view::npos) --to;
  // With nothing trimmed the same text would be translated again, one level deeper each time until
  // the depth limit; with nothing left there is no sentence to translate.
  if ((from == 0 && to == text.size()) || from == to) return std::nullopt;
  const std::string_view core = text.substr(from, to - from);
  std::string out = translate(core, depth + 1);
  if (out == core) return std::nullopt;
  return std::string(text.substr(0, from)) + out + std::string(text.substr(to));
}
}  // namespace

// Takes the first source that gives a result. The exact lookups come first, as they are cheap and
// cannot misread a text; the patterns follow, and the looser sources come last.
std::string translate(std::string_view text, int depth) {
  // Past the limit just dates and glossary words are handled. Neither step calls translate, so the
  // recursion ends here.
  if (depth > kMaxDepth) return gloss(date_form(text));
  if (auto it = positions().find(text); it != positions().end()) return S(it->second);
  if (const std::string* role = role_names().find(text)) return *role;
  if (const std::string* s = fixed_sentence(text)) return *s;
  if (auto it = briefing().find(text); it != briefing().end()) return S(it->second);
  // Page sentences come before the numbered rows, so a text known to both gets the page sentence's
  // Turkish.
  if (auto out = apply_page_sentences(text, depth)) return *out;
  const RuleSet& rules = patterns();
  for (size_t i = 0; i < rules.size(); ++i) {
    auto m = rules.match(i, text);
    if (!m) continue;
    // A builder that returns nothing does not end the search; later rows still get the text.
    if (auto out = rules.builder(i)(Groups(*m), depth)) return *out;
    // A line with a ranking bracket stops at the first row that matched and declined. This is how
    // the threat row works: its builder returns nothing, and the line goes to threat_form before
    // broader rows can take it.
    if (has_top(text)) return threat_form(text);
  }
  // The same treatment for ranking lines that no row matched.
  if (has_top(text)) return threat_form(text);
  // Placed after the rows because some of them begin with a date too. "12 Mar · league" has a row
  // that turns both parts, while this step would turn the month and leave "league".
  if (starts_with_date(text)) return date_form(text);
  if (auto out = apply_templates(text, depth)) return *out;
  // Tried late, since it sends the inner sentence through all the sources again. A text that is
  // known with its punctuation has been answered by now.
  if (auto out = peeled(text, depth)) return *out;
  // Stray words only: a sentence no table knows stays whole in English rather than half glossed.
  if (auto out = gloss_whole(date_form(text))) return *out;
  // Unchanged text is the sign for "not known" that named_with_reason, peeled and other callers
  // test for.
  return std::string(text);
}

}  // namespace tr_detail

// Works on the outermost text. Nested parts go through translate directly, so neither the memo nor
// the money step sees them on their own.
std::string translate_phrase(std::string_view text) {
  if (!is_valid_utf8(text)) return std::string(text);
  // The rules are fixed tables, so a text always gets the same translation; the dashboard asks for the same
  // texts on every request and the pattern rules are costly. Bounded: cleared when it grows past its size.
  static std::shared_mutex mutex;
  // Keyed by the English text; the value is the finished Turkish, money form included.
  static std::unordered_map<std::string, std::string> memo;
  constexpr size_t kMemoSize = 50000;
  // Role names are part of what translate uses, so entries made with another set of them would be
  // out of date. The address of the set serves as its identity; when it differs from the current
  // one, the memo is not read and is cleared before the next insert.
  static const RoleNames* owner = nullptr;  // the role names the memo was made with
  const RoleNames* names = &role_names();
  const std::string key(text);
  {
    // A shared lock lets several requests read at once. The result is copied out while the lock is
    // held, so a later clear cannot pull it away.
    std::shared_lock lock(mutex);
    if (owner == names)
      if (const auto it = memo.find(key); it != memo.end()) return it->second;
  }
  // The work is done without a lock, so a slow text does not hold up the others. Two threads may
  // translate the same text at the same time; both get the same result, and emplace keeps the
  // first. money_form also runs on a text that stayed in English.
  std::string out = tr_detail::money_form(tr_detail::translate(text, 0));
  std::unique_lock lock(mutex);
  // The whole memo goes at once when it is full, with no choice of old entries: at 50000 entries
  // the next new text empties it and becomes the first of the new round.
  if (memo.size() >= kMemoSize || owner != names) memo.clear();
  // Set under the same exclusive lock as the clear and the insert, so a reader that finds its own
  // role names here sees entries made with them.
  owner = names;
  memo.emplace(key, out);
  return out;
}

// Gives the Turkish name when the language is "tr" and the key is known. All else falls through to
// an English label made from the key: "first_touch" becomes "First touch".
std::string attribute_label(std::string_view key, std::string_view language) {
  if (language == "tr" && is_valid_utf8(key)) {
    const auto& names = tr_detail::attribute_names();
    if (auto it = names.find(std::string(key)); it != names.end()) return it->second;
  }
  std::string words(key);
  for (char& c : words)
    if (c == '_') c = ' ';
  // The case functions below need whole characters, so a key with broken UTF-8 is returned with
  // just its underscores replaced.
  if (!is_valid_utf8(words)) return words;
  // Decoded to code points so that the first character can be split off whole even when it takes
  // several bytes.
  const std::u32string u = to_u32(words);
  if (u.empty()) return words;
  // Python's str.capitalize: the first character upper-cased, the rest lower-cased.
  return to_upper(to_utf8(u.substr(0, 1))) + to_lower(to_utf8(u.substr(1)));
}

// Returns the table number, counted from 1, of the first row whose pattern fits, or 0 for none.
// The builder is not run and the sources ahead of the rows are not asked, so translate may still
// take its answer from somewhere else.
int matching_pattern(std::string_view text) {
  const auto& rules = tr_detail::patterns();
  for (size_t i = 0; i < rules.size(); ++i)
    if (rules.match(i, text)) return rules.number(i);
  return 0;
}

}  // namespace fmk::i18n
