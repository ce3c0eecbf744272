/*
 * Turns one English sentence into Turkish, either by exact lookup in a fixed table or by the first
 * regex template whose shape it has. The lookup merges two static tables into a map built on first
 * use. A template's builder copies names and numbers as written, sends the translatable parts back
 * through translate one level deeper, and puts the pieces in Turkish word order. The templates sit
 * in one array whose row numbers matter: a separately computed order tries specific rows before
 * general ones that would also match. The first matching row settles the result, even when its
 * builder declines.
 */
#include "fm_kestry/i18n/tr_sentences.hpp"

#include <cerrno>
#include <cstdlib>
#include <unordered_map>

#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/regex.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/i18n/tr_glossary.hpp"
#include "fm_kestry/i18n/tr_page_texts.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/i18n/tr_rules.hpp"
#include "fm_kestry/i18n/tr_tables.hpp"

namespace fmk::i18n {

namespace {

// Built once, on the first call. emplace keeps the entry already present, so where both tables
// hold the same English text the one from SENTENCES wins. The keys are views of the tables' own
// text, which must therefore outlive the map.
const std::unordered_map<std::string_view, std::string>& sentences() {
  static const std::unordered_map<std::string_view, std::string> m = [] {
    std::unordered_map<std::string_view, std::string> out;
    for (const auto& r : tr_data::SENTENCES) out.emplace(r.en, std::string(r.tr));
    for (const auto& r : tr_data::PAGE_TEXTS) out.emplace(r.en, std::string(r.tr));
    return out;
  }();
  return m;
}

}  // namespace

// Looks for the exact text, with no trimming or change of case. The pointer leads into the static
// map, so callers may keep it but do not own it. A null means no entry; an entry can still hold an
// empty string, which callers have to check for themselves.
const std::string* fixed_sentence(std::string_view en) {
  auto it = sentences().find(en);
  return it == sentences().end() ? nullptr : &it->second;
}

namespace tr_detail {

namespace {

using Map = std::unordered_map<std::string_view, std::string_view>;
using R = std::optional<std::string>;

// Copies a view into a string, for parts that pass through as written and so that the + chains in
// the builders start from a std::string.
std::string S(std::string_view s) { return std::string(s); }
// The way back into the whole translation chain for a part of a sentence. The depth goes up by one
// on each call, which is what lets the chain stop nesting once it is too deep; a builder that
// called translate with its own depth would lose that bound.
std::string T(std::string_view s, int depth) { return translate(s, depth + 1); }
// "right-back" as the position tables name it: "Right-back".
std::string capitalised(std::string s) {
  // Works on ASCII only: 'r' is 114, and 114 - 32 gives 82, 'R'. An empty string, or one that
  // starts with a capital, a digit or a byte of a multi-byte letter, comes back unchanged.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 32);
  return s;
}

// The Turkish of a part, or nothing when the part stayed English.
std::optional<std::string> whole(std::string_view s, int depth) {
  // An unchanged result alone does not mean failure, since a name or a number also comes back as
  // it went in. Only an unchanged text that still holds an English word counts as untranslated.
  std::string out = T(s, depth);
  if (out == s && has_english_word(s)) return std::nullopt;
  return out;
}

// The table goes first because its wording is fitted to one sentence; a key it lacks goes through
// the general chain instead of failing.
std::string look(const Map& m, std::string_view key, int depth) {
  auto it = m.find(key);
  return it == m.end() ? T(key, depth) : S(it->second);
}

// The search resumes after the inserted text, so a replacement that contains the searched word is
// not replaced again. `from` must not be empty: an empty one is found at every position and the
// loop would not end.
std::string replace(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Translates the items of a list one by one, so that each can hit the exact tables, and joins them
// with `joiner`. With `trim`, spaces around an item are removed first; a list split at a bare
// comma needs this, because " Tackling" with its leading space is a different key from "Tackling".
std::string each_translated(std::string_view s, std::string_view sep, std::string_view joiner, int depth,
                            bool trim = false) {
  // `first` is a flag of its own rather than a test for an empty `out`, so an empty first item
  // still gets its separator after it.
  std::string out;
  bool first = true;
  for (const std::string& piece : split(s, sep)) {
    if (!first) out += joiner;
    first = false;
    out += T(trim ? strip(piece) : piece, depth);
  }
  return out;
}

// A number part with `decimals` decimals; a part that does not read as a number stays as written.
std::string decimals_or_as_is(std::string_view s, int decimals) {
  // strtod needs a terminated string, which a view does not promise, hence the copy.
  const std::string text(s);
  // strtod also accepts words such as "inf" and "nan". Asking for at least one digit keeps those,
  // and a lone ".", as written.
  if (text.find_first_of("0123456789") == std::string::npos) return text;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value has to be
  // reset before the call.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The whole text has to be read as one number. For "1.2.3" strtod stops after "1.2", so `end`
  // falls short and the text is returned as it came; a value out of range is also left alone.
  if (end != text.c_str() + text.size() || errno == ERANGE) return text;
  return format_fixed(v, decimals);
}

// Wording for the sentence that asks to review an area. "defensive shape" is "savunma şeklini"
// here and not the plain "savunma şekli", because it stands as the object of "gözden geçir"; the
// entries are therefore not meant for use as labels.
const Map& review_areas() {
  static const Map m{{"ball retention", "top saklama"},
                     {"aerial and second-ball organization", "hava ve ikinci top organizasyonunu"},
                     {"aerial defending", "hava savunmasını"},
                     {"box protection", "ceza sahası korumasını"},
                     {"defensive organization", "savunma organizasyonunu"},
                     {"defensive shape", "savunma şeklini"},
                     {"playing through pressure", "pres altında oyun kurmayı"},
                     {"pressing coordination", "pres uyumunu"},
                     {"shot prevention", "şut engellemeyi"}};
  return m;
}

// Keys are the style names exactly as they stand after "Playing style: ". A name missing here
// still gets translated by the general chain through look.
const Map& style_names() {
  static const Map m{{"Balanced", "Dengeli"},
                     {"Counter-attack from a low block", "Alçak bloktan kontra"},
                     {"Counter-attack from a mid block", "Orta bloktan kontra"},
                     {"Gegenpress", "Gegenpress"},
                     {"High press", "Önde pres"},
                     {"Short passing", "Kısa pas"},
                     {"Tiki-Taka", "Tiki-Taka"},
                     {"Wing Play", "Kanat oyunu"}};
  return m;
}

// Keys are whole summaries without their final full stop, since the pattern that captures them
// leaves the stop outside its group. A key has to match to the last character; a summary reworded
// in English falls through to the general chain.
const Map& style_summaries() {
  static const Map m{
      {"attack down both flanks: very wide, more direct and quicker, crosses from the wide players",
       "iki kanattan hücum: çok geniş, daha direkt ve hızlı, kanat oyuncularından orta"},
      {"defend deep and compact, then counter quickly through your fastest attackers",
       "geride ve derli toplu savun, sonra en hızlı hücumcularınla hızlı kontra yap"},
      {"keep the ball with short passes and build patiently", "kısa paslarla topu tut ve sabırla kur"},
      {"keep the ball: short passing into feet, slow patient build-up through the middle, then win it back high",
       "topu tut: ayağa kısa pas, ortadan yavaş ve sabırlı oyun kurma, sonra topu önde geri kazan"},
      {"no strong preference: a solid, balanced base your squad can carry",
       "belirgin bir tercih yok: kadronun taşıyabileceği sağlam, dengeli bir temel"},
      {"press high up the pitch and win the ball back near the opponent's goal",
       "sahanın önünde pres yap ve topu rakip kaleye yakın geri kazan"},
      {"stay compact in a mid block, win the ball and break quickly through your fastest attackers",
       "orta blokta derli toplu dur, topu kazan ve en hızlı hücumcularınla çabuk çık"},
      {"win the ball back high and fast: high press, counter-press, a high line and quick short passing",
       "topu önde ve hızlı geri kazan: önde pres, karşı pres, yüksek savunma çizgisi ve hızlı kısa pas"}};
  return m;
}

// Replaces the known words inside a label and leaves the rest, so the letters and numbers survive:
// "Corners (side A)" becomes "Kornerler (taraf A)" and "Crossing free kicks 1 (B)" becomes "Ortalı
// serbest vuruşlar 1 (B)". Callers pass the label only, as a player's name run through this could
// be altered too.
std::string set_piece_list(std::string s) {
  for (auto [en, tr] : {std::pair<std::string_view, std::string_view>{"Captain order", "Kaptanlık sırası"},
                        {"Penalty takers", "Penaltıcılar"},
                        {"Corners", "Kornerler"},
                        {"Direct free kicks", "Direkt serbest vuruşlar"},
                        {"Crossing free kicks", "Ortalı serbest vuruşlar"},
                        {"Throw-ins", "Taç atışları"},
                        {"side ", "taraf "}})
    s = replace(std::move(s), en, tr);
  return s;
}

// Words the undo step that stands in brackets after "revert" or "undo it". Three shapes are known:
// a setting to return to, a player back in the line-up, and a player back at a position. Other
// texts go to the general chain.
std::string revert_form(std::string_view s, int depth) {
  constexpr std::string_view kBack = "back to ", kLineUp = " back in the line-up", kAt = " back at ";
  // The setting is translated and put before the verb: "back to X" gives the Turkish of X followed
  // by "ayarına dön".
  if (s.starts_with(kBack)) return T(s.substr(kBack.size()), depth) + " ayarına dön";
  // What precedes the ending is a player's name, so it is copied and not translated. ends_with
  // guarantees that the subtraction cannot wrap below zero.
  if (s.ends_with(kLineUp)) return S(s.substr(0, s.size() - kLineUp.size())) + " yeniden ilk 11'e";
  // Splits at the first " back at ": the name before it is copied, and the position after it is
  // translated and put in lower case because it now stands inside a sentence.
  if (const size_t at = s.find(kAt); at != std::string_view::npos)
    return S(s.substr(0, at)) + " yeniden " + tr_lower(T(s.substr(at + kAt.size()), depth)) + " mevkiine";
  return T(s, depth);
}

// Builders take no captures, so they convert to the plain function pointer in Rule. Row numbers
// count from 1, and try_order names rows 11, 17, 107 and 127 directly, so a row inserted or
// removed above those shifts them and needs the numbers there changed. A row added at the end
// moves nothing, but it is tried before the general rows. Each pattern must cover the whole text.
// An unmatched optional group reads as an empty view, so builders ask has() where absence changes
// the sentence.
const Rule kTemplates[] = {
    // 1
    {R"(^([\d.]+) points? from the last (\d+) league matches, expected ([\d.]+); areas from worst: (.+?)\. Least working: (.+?); change (?:position|slot|role|instruction|mentality|formation)?:? ?(.+?)\.?$)",
     [](const Groups& g, int d) -> R {
       // English gives points before matches and Turkish the other way round: "4 points from the
       // last 3 league matches, expected 5.1" starts "Son 3 lig maçında 4 puan, beklenen 5.1". The
       // kind of change ("role:", "mentality:") is matched but not kept. This row has to come
       // before the next one, whose open tail would also accept this text.
       return "Son " + S(g[2]) + " lig maçında " + S(g[1]) + " puan, beklenen " + S(g[3]) +
              "; en kötüden iyiye alanlar: " + tr_lower(T(g[4], d)) + ". En az işleyen: " + T(g[5], d) + "; değiştir: " +
              T(g[6], d) + ".";
     }},
    {R"(^([\d.]+) points? from the last (\d+) league matches, expected ([\d.]+); areas from worst: (.+?)(\. .*)?$)",
     [](const Groups& g, int d) -> R {
       // The general form of the row above: group 4 ends at the first ". " or at the end of the
       // text, and whatever follows becomes group 5.
       std::string out = "Son " + S(g[2]) + " lig maçında " + S(g[1]) + " puan, beklenen " + S(g[3]) +
                         "; en kötüden iyiye alanlar: " + tr_lower(T(g[4], d));
       // The tail still has its leading ". ", so it is translated as one text together with that
       // stop and nothing has to be inserted between the two parts.
       if (g.has(5)) out += T(g[5], d);
       return out;
     }},
    {R"(^(\d+) league yellow cards: one booking from a suspension \(check this competition's limits in FM\)$)",
     [](const Groups& g, int) -> R {
       return S(g[1]) + " lig sarı kartı: bir kart daha görürse cezalı (bu turnuvanın sınırlarını FM'de kontrol et)";
     }},
    {R"(^Player instruction for (.+): Tackling - Ease Off Tackles$)",
     [](const Groups& g, int) -> R {
       // The player moves into brackets after the label, so his name needs no Turkish case ending.
       return "Oyuncu talimatı (" + S(g[1]) + "): Top kapma - Daha yumuşak müdahale et";
     }},
    {R"(^Inswinging corners at the far post; our Aerial Threats attack the box$)",
     [](const Groups&, int) -> R {
       return "Kaleye dönen kornerler arka direğe; hava tehditlerimiz ceza sahasına dalsın";
     }},
    {R"(^Review (.+?) against the evidenced (.+?) profile; keep the current setup unless the match confirms the mechanism\.$)",
     [](const Groups& g, int d) -> R {
       // The Turkish puts the opponent's profile (group 2) before the area to review (group 1),
       // and takes the area from the table of object forms.
       return "Rakibin " + T(g[2], d) + " profiline karşı " + look(review_areas(), g[1], d) +
              " gözden geçir; maç bunu doğrulamadıkça mevcut düzeni koru.";
     }},
    {R"(^finding (.+?) combined with opponent (.+?) evidence\.(.*)$)",
     [](const Groups& g, int d) -> R {
       // The finding comes as an identifier joined with underscores. They become spaces before the
       // translation, since the tables and the glossary work on words.
       std::string finding(g[1]);
       for (char& c : finding)
         if (c == '_') c = ' ';
       return "Kendi bulgumuz (" + T(finding, d) + ") rakibin " + T(g[2], d) + " kanıtıyla birleşiyor." + T(g[3], d);
     }},
    {R"(^ · confidence (\w+)$)", [](const Groups& g, int d) -> R { return " · güven " + T(g[1], d); }},
    {R"(^(.+?) · confidence (\w+)$)",
     [](const Groups& g, int d) -> R { return T(g[1], d) + " · güven " + T(g[2], d); }},
    // 10
    {R"(^after (\d+) league matches: keep if the points reach the expectation(?: \(([\d.]+) per (\d+)\))?; otherwise revert \((.+)\)( and VANTOR tries the next option)?$)",
     [](const Groups& g, int d) -> R {
       std::string out = S(g[1]) + " lig maçından sonra: puanlar beklentiye ulaşırsa koru";
       // The target is optional in the pattern, and both its numbers come together: "(7.2 per 5)"
       // becomes "(5 maçta 7.2)", with the matches first.
       if (g.has(2)) out += " (" + S(g[3]) + " maçta " + S(g[2]) + ")";
       // The pattern takes the undo step greedily up to the last closing bracket that fits, so a
       // step with brackets of its own arrives whole.
       out += "; ulaşmazsa geri al (" + revert_form(g[4], d) + ")";
       return g.has(5) ? out + ", VANTOR sıradaki seçeneği dener" : out;
     }},
    {R"(^Review: (.+)$)", [](const Groups& g, int d) -> R { return "Değerlendirme: " + T(g[1], d); }},
    {R"(^(.+?) back in slot (\d+)$)",
     [](const Groups& g, int) -> R { return S(g[1]) + " yeniden " + S(g[2]) + " numaralı mevkiye"; }},
    {R"(^(.+) outputs at or above the same-position league median \((.+)\)$)",
     [](const Groups& g, int d) -> R {
       // Group 2 is what the median rests on; it is translated separately so that the bracket can
       // hold any wording.
       return T(g[1], d) + " çıktıları aynı mevkideki lig medyanında ya da üstünde (" + T(g[2], d) + ")";
     }},
    {R"(^output percentile (\d+(?:st|nd|rd|th)|[\d.]+) among (\d+) league peers(?:; attribute percentile (\d+(?:st|nd|rd|th)|[\d.]+|unavailable))?$)",
     [](const Groups& g, int) -> R {
       // An ordinal ("62nd") reads "62. yüzdelik" in Turkish, as every percentile does.
       auto shown = [](std::string_view p) {
         // This has to be tested first. The word has no leading digits, so the code below would
         // cut it to nothing and print a bare ". yüzdelik".
         if (p == "unavailable") return std::string("yüzdelik yok");
         // Finds where the number ends. "62nd" stops at index 2 and reads "62. yüzdelik"; "62.5"
         // has no ending, gives npos and reads "yüzdelik 62.5".
         const size_t end = p.find_first_not_of("0123456789.");
         return end == std::string_view::npos ? "yüzdelik " + S(p) : S(p.substr(0, end)) + ". yüzdelik";
       };
       // The size of the comparison group goes to the front in Turkish, and the percentile for
       // output follows it.
       const std::string output = "ligde aynı mevkideki " + S(g[2]) + " oyuncu arasında çıktıda " + shown(g[1]);
       return g.has(3) ? output + "; özelliklerde " + shown(g[3]) : output;
     }},
    {R"(^(our aerial edge at set pieces|no clear aerial difference) \(ours ([\d.]+) vs ([\d.]+); proxy\)$)",
     [](const Groups& g, int) -> R {
       // The pattern allows just two openings, so testing for "our" is enough to tell them apart.
       return std::string(g[1].starts_with("our") ? "duran toplarda hava üstünlüğümüz var"
                                                   : "belirgin bir hava topu farkı yok") +
              " (bizim " + S(g[2]) + ", onların " + S(g[3]) + "; yaklaşık)";
     }},
    {R"(^Finishing \+ saves index \(PDO\): (\d+) \(1000 is normal\): finishing and goalkeeping are (running hot; that rarely lasts|running cold; that usually turns|normal)\.$)",
     [](const Groups& g, int) -> R {
       // The keys must stay equal to the three alternatives in the pattern: at() throws on a key
       // it lacks, so a wording added to the pattern alone would break the promise that
       // translation does not fail on text.
       static const Map m{{"running hot; that rarely lasts", "bitiricilik ve kalecilik olağanüstü iyi gidiyor; bu nadiren sürer"},
                          {"running cold; that usually turns", "bitiricilik ve kalecilik kötü gidiyor; bu genelde düzelir"},
                          {"normal", "bitiricilik ve kalecilik normal"}};
       return "Bitiricilik + kurtarış endeksi (PDO): " + S(g[1]) + " (1000 normal): " + S(m.at(g[2])) + ".";
     }},
    {R"(^against the play\. (.+)$)", [](const Groups& g, int d) -> R { return "oyuna göre. " + T(g[1], d); }},
    {R"(^Starter is (\d+) — ageing risk$)",
     [](const Groups& g, int) -> R { return "İlk 11 oyuncusu " + S(g[1]) + " yaşında — yaşlanma riski"; }},
    {R"(^· Starter is (\d+) — ageing risk$)",
     [](const Groups& g, int) -> R { return "· İlk 11 oyuncusu " + S(g[1]) + " yaşında — yaşlanma riski"; }},
    // 20
    {R"(^Playing style: (.+)$)", [](const Groups& g, int d) -> R { return "Oyun stili: " + look(style_names(), g[1], d); }},
    {R"(^— (.+?)\.(?: Your XI carries ([\d.]+)% of its checked settings\.)?$)",
     [](const Groups& g, int d) -> R {
       // The full stop lies outside the captured summary and is put back here.
       std::string out = "— " + look(style_summaries(), g[1], d) + ".";
       // The ending after a percentage follows how the number is read aloud, so it is computed: 60
       // takes the accusative form "ını", which gives "%60'ını taşıyor".
       if (g.has(2))
         out += " İlk 11'in kontrol edilen ayarların %" + S(g[2]) + "'" + number_suffix(g[2], true) + " taşıyor.";
       return out;
     }},
    {R"(^None of the FM27 styles Tamsel FM can read fits this squad yet \(share of each style's settings your XI can carry: (.+)\)\. In FM27 start with no style and set the team instructions in bold below\.$)",
     [](const Groups& g, int d) -> R {
       return "Tamsel FM'in okuyabildiği FM27 stillerinden hiçbiri henüz bu kadroya uymuyor (her stilin "
              "ayarlarından ilk 11'in taşıyabildiği pay: " +
              T(g[1], d) +
              "). FM27'de stil seçmeden başla ve aşağıda kalın yazılan takım talimatlarını ayarla.";
     }},
    {R"(^(\d+) candidates read · (\d+) ranked · (\d+) at the managed club(?: · (\d+) left out because they hold a more senior job \((.+?)\))?(?: · (\d+) left out because their job does not lead to this role(?: \((.+)\))?)?$)",
     [](const Groups& g, int d) -> R {
       // The three counts are in every text of this shape; the two groups of left-out people are
       // optional and appended only when present.
       std::string out = S(g[1]) + " aday okundu · " + S(g[2]) + " sıralandı · " + S(g[3]) + " senin kulübünde";
       // The jobs left out, each translated.
       auto jobs = [&](const std::string& listed) {
         std::string text;
         // `at` may equal the size, so an empty list still makes one pass. After the last item
         // `at` becomes size + 2 and the loop ends: for "A, B" (size 4) it takes the values 0, 3
         // and 6.
         for (size_t at = 0; at <= listed.size();) {
           // find gives npos for the last item; the minimum turns that into the end of the text.
           const size_t end = std::min(listed.find(", ", at), listed.size());
           text += (text.empty() ? "" : ", ") + T(std::string_view(listed).substr(at, end - at), d);
           at = end + 2;
         }
         return text;
       };
       // The pattern ties the job list to this count, so group 5 is set whenever group 4 is. The
       // count below can come without a list, which is why that one checks group 7.
       if (g.has(4)) out += " · " + S(g[4]) + " kişi daha üst bir görevde olduğu için dışarıda (" + jobs(S(g[5])) + ")";
       if (g.has(6))
         out += " · " + S(g[6]) + " kişi görevi bu role götürmediği için dışarıda" +
                (g.has(7) ? " (" + jobs(S(g[7])) + ")" : std::string());
       return out;
     }},
    {R"(^Their shape: (\S+) from (\d+) recorded matches · ([^·]+?)(?: · (\d+) positions? not decoded)?$)",
     [](const Groups& g, int d) -> R {
       // The shape can be a word or a formation, hence the translation; the number of matches
       // moves into the brackets behind it.
       std::string out = "Dizilişleri: " + T(g[1], d) + " (" + S(g[2]) + " kayıtlı maçtan) · " +
                         replace(T(g[3], d), "(derived)", "(çıkarıldı)");
       // Turkish keeps the noun singular after a number, so "1 position" and "3 positions" need no
       // separate wording. The same holds for the other counts in this table.
       if (g.has(4)) out += " · " + S(g[4]) + " mevki çözülmedi";
       return out;
     }},
    {R"(^\. Ours: (.+) out of possession\.$)",
     [](const Groups& g, int d) -> R { return ". Bizimki: topsuzken " + T(g[1], d) + "."; }},
    {R"(^(.+) \((expected below median|expected above median|expected at median)\)(.*)$)",
     [](const Groups& g, int d) -> R {
       // Keys must equal the pattern's alternatives, because at() throws on others. Group 1 is
       // greedy, so in a text with several such marks the last one is handled here and the earlier
       // ones are left to the translation of group 1.
       static const Map m{{"expected below median", "medyanın altında beklenir"},
                          {"expected above median", "medyanın üstünde beklenir"},
                          {"expected at median", "medyanda beklenir"}};
       return T(g[1], d) + " (" + S(m.at(g[2])) + ")" + T(g[3], d);
     }},
    {R"(^\. Tamsel FM only reads saves and changed nothing\. Pick another save below, or save again in FM and press Reload save\.(.*)$)",
     [](const Groups& g, int) -> R {
       // Two fixed sentences, already in their final Turkish; only the optional tail depends on
       // the input.
       std::string out =
           ". Tamsel FM kayıtları yalnızca okur, hiçbir şeyi değiştirmedi. Aşağıdan başka bir kayıt seç ya da FM'de "
           "yeniden kaydedip Kaydı yenile'ye bas.";
       // The tail is not translated. If it holds more than spaces, one fixed sentence saying that
       // the results below belong to the last readable save takes its place.
       if (!strip(g[1]).empty()) out += " Aşağıdaki sonuçlar okunabilen son kayda ait.";
       return out;
     }},
    {R"(^Save: (.+) · change$)", [](const Groups& g, int) -> R { return "Kayıt: " + S(g[1]) + " · değiştir"; }},
    {R"(^No FM27 save was found in (.+)\.$)",
     [](const Groups& g, int) -> R { return "Şu klasörde FM27 kaydı bulunamadı: " + S(g[1]) + "."; }},
    // 30
    {R"(^visible attributes of players with (\d+)\+ minutes; category attribute lists are football principle \(FM27 ranks its categories by attributes it does not publish\)$)",
     [](const Groups& g, int) -> R {
       return S(g[1]) +
              "+ dakikası olan oyuncuların görünen özellikleri; kategori özellik listeleri futbol mantığına dayanır "
              "(FM27 kategorilerini yayımlamadığı özelliklere göre sıralar)";
     }},
    {R"(^(.+) entered role tag$)", [](const Groups& g, int) -> R { return "girilen rol etiketi: " + S(g[1]); }},
    {R"(^—: (.+?) · evidence:$)", [](const Groups& g, int d) -> R { return "—: " + T(g[1], d) + " · kanıt:"; }},
    {R"(^—: (.+)$)", [](const Groups& g, int d) -> R { return "—: " + T(g[1], d); }},
    {R"(^Symptom gap/value or calibrated threshold and fallback are unavailable for: (.+)$)",
     [](const Groups& g, int d) -> R {
       return "Belirti farkı/değeri ya da kalibre eşik ve yedeği şunlar için yok: " + T(g[1], d);
     }},
    {R"(^(.+?): (Excluded from inference: .+|Insufficient eligible .+|—) · (.+)$)",
     [](const Groups& g, int d) -> R { return T(g[1], d) + ": " + T(g[2], d) + " · " + T(g[3], d); }},
    {R"(^(.+) · Loan end dates are unavailable; each row assumes return at season end\.$)",
     [](const Groups& g, int d) -> R {
       return T(g[1], d) + " · Kiralık bitiş tarihleri yok; her satırda oyuncunun sezon sonunda döneceği varsayılır.";
     }},
    {R"(^(\d+) coaches across all its teams \(the first-team template has (\d+) coaching places plus a set-piece coach\)\.$)",
     [](const Groups& g, int) -> R {
       return "Tüm takımlarında " + S(g[1]) + " antrenör (A takım şablonunda " + S(g[2]) +
              " antrenör yeri ve bir duran top antrenörü var).";
     }},
    {R"(^coaches across all its teams \(the first-team template has (\d+) coaching places plus a set-piece coach\)\.$)",
     [](const Groups& g, int) -> R {
       // The same sentence without its leading count, so the Turkish opens with "antrenör" and can
       // follow a number that stands on its own.
       return "antrenör, tüm takımlarında (A takım şablonunda " + S(g[1]) +
              " antrenör yeri ve bir duran top antrenörü var).";
     }},
    {R"(^(\d+) staff · (.+)$)",
     [](const Groups& g, int d) -> R { return S(g[1]) + " personel · " + each_translated(g[2], " · ", " · ", d); }},
    // 40
    {R"(^No ranked candidates: Staff fit unavailable: staff attributes have not been mapped to eligible decoded fields\.$)",
     [](const Groups&, int) -> R {
       return "Sıralanan aday yok: Personel uyumu yok: personel özellikleri uygun çözülmüş alanlarla eşleştirilmedi.";
     }},
    {R"(^staff attribute (.+) not decoded$)",
     [](const Groups& g, int d) -> R { return "personel özelliği çözülmedi: " + T(g[1], d); }},
    {R"(^(.+) — assignment template; coaching score unavailable$)",
     [](const Groups& g, int d) -> R { return T(g[1], d) + " — görev şablonu; antrenörlük puanı yok"; }},
    {R"(^(.+): assignment template; coaching score unavailable$)",
     [](const Groups& g, int d) -> R { return T(g[1], d) + ": görev şablonu; antrenörlük puanı yok"; }},
    {R"(^(\d+) players in the squad$)", [](const Groups& g, int) -> R { return "Kadroda " + S(g[1]) + " oyuncu"; }},
    {R"(^Squad health: (.+)$)", [](const Groups& g, int) -> R { return "Kadro sağlığı: " + S(g[1]); }},
    {R"(^: thin cover, relies on one player; best backup (.+)$)",
     [](const Groups& g, int) -> R { return ": yedek az, tek oyuncuya bağlı; en iyi yedek " + S(g[1]); }},
    {R"(^: starter is ageing$)", [](const Groups&, int) -> R { return ": ilk 11 oyuncusu yaşlanıyor"; }},
    {R"(^· No close backup for the starter$)",
     [](const Groups&, int) -> R { return "· İlk 11 oyuncusuna yakın bir yedek yok"; }},
    {R"(^for (.+) · contract (\d+)m$)",
     [](const Groups& g, int) -> R { return S(g[1]) + " için · sözleşme " + S(g[2]) + " ay"; }},
    // 50
    {R"(^(\d+) · loan$)", [](const Groups& g, int) -> R { return S(g[1]) + " · kiralık"; }},
    {R"(^(.+); minutes: (\S+) · rating: (\S+)$)",
     [](const Groups& g, int d) -> R {
       // The part before the semicolon is copied as it is. Minutes and rating can be any run of
       // characters without spaces, such as a word instead of a number, so they are translated;
       // plain numbers pass through.
       return S(g[1]) + "; dakika: " + T(g[2], d) + " · maç notu: " + T(g[3], d);
     }},
    {R"(^Snapshot: (.+)$)", [](const Groups& g, int d) -> R { return "Anlık durum: " + T(g[1], d); }},
    {R"(^More detail \((\d+) sections?\)$)",
     [](const Groups& g, int) -> R { return "Daha fazla ayrıntı (" + S(g[1]) + " bölüm)"; }},
    {R"(^Tactic status: (.*) · Role fit: ?(.*)$)",
     [](const Groups& g, int d) -> R { return "Taktik durumu: " + T(g[1], d) + " · Rol uyumu: " + T(g[2], d); }},
    {R"(^Current: (.+) · (.+)$)", [](const Groups& g, int) -> R { return "Mevcut: " + S(g[1]) + " · " + S(g[2]); }},
    {R"(^Your players for each position, best first; (.+)$)",
     [](const Groups& g, int d) -> R {
       // The text up to and including this sentence has a fixed Turkish wording below. Only what
       // follows it is looked at, so changes in the English between "best first;" and this
       // sentence do not matter.
       constexpr std::string_view kColour = "Colour = squad risk at the position.";
       std::string_view rest = g[1];
       // Without the colour sentence, `rest` stays the whole captured text and is translated
       // entirely.
       if (auto at = rest.find(kColour); at != std::string_view::npos) {
         rest = rest.substr(at + kColour.size());
         if (rest.starts_with(' ')) rest.remove_prefix(1);
       }
       // What is left can be a complete sentence of the fixed tables. That is tried first; a
       // missing or empty entry sends it through the general chain.
       const std::string* fixed = fixed_sentence(rest);
       return "Her mevki için oyuncuların, en iyisi önde; çubuk her oyuncunun role ne kadar uyduğunu gösterir. Renk = "
              "mevkideki kadro riski. " +
              (fixed && !fixed->empty() ? *fixed : T(rest, d));
     }},
    {R"(^Play (.+?) with an? (\w+) mentality and change (\d+) team instructions? \(below\)\.$)",
     [](const Groups& g, int d) -> R {
       // The mentality stands inside the sentence as an adjective, so its capital is dropped.
       return T(g[1], d) + " dizilişini " + tr_lower(T(g[2], d)) + " mentaliteyle oyna ve " + S(g[3]) +
              " takım talimatını değiştir (aşağıda).";
     }},
    {R"(^Mentality (\w+): your XI is not yet quick or fit enough for a high press or a high line, so a \w+ mentality keeps the team compact\.$)",
     [](const Groups& g, int d) -> R {
       // The mentality appears twice in the sentence but is captured once, at the start; the
       // second word is only matched. Both places in the Turkish use this value, the second in
       // lower case.
       const std::string m = T(g[1], d);
       return "Mentalite " + m +
              ": ilk 11'in önde pres ya da yüksek savunma çizgisi için henüz yeterince hızlı ya da formda değil; " +
              tr_lower(m) + " mentalite takımı derli toplu tutar.";
     }},
    {R"(^(.+) · Mentality:? (\w+)$)",
     [](const Groups& g, int d) -> R {
       // "Development option · 4-3-1-2 Diamond": each part on its own.
       std::string head;
       for (const std::string& part : split(g[1], " · ")) head += (head.empty() ? "" : " · ") + T(part, d);
       return head + " · Mentalite: " + T(g[2], d);
     }},
    // 60
    {R"(^(\d{2}\.\d{2}\.\d{4}) · (home|away) · league position (\d+)$)",
     [](const Groups& g, int) -> R {
       // The pattern allows only home or away, so what is not "home" is away. The date is copied
       // in the form it already has.
       return S(g[1]) + " · " + (g[2] == "home" ? "iç saha" : "deplasman") + " · lig sırası " + S(g[3]);
     }},
    {R"(^Their shape: (\S+) from (\d+) recorded matches · uncertain · (\d+) positions? not decoded\. Ours: (.+) out of possession\.$)",
     [](const Groups& g, int d) -> R {
       // The row for a shape without our side ends right after "not decoded", so it cannot take
       // this longer line. Here the word "uncertain" is part of the pattern and has a fixed
       // translation.
       return "Dizilişleri: " + T(g[1], d) + " (" + S(g[2]) + " kayıtlı maçtan) · belirsiz · " + S(g[3]) +
              " mevki çözülmedi. Bizimki: topsuzken " + S(g[4]) + ".";
     }},
    {R"(^\(now: (.+)\)$)", [](const Groups& g, int d) -> R { return "(şu an: " + T(g[1], d) + ")"; }},
    {R"(^· their main scoring threat \((\d+) league goals?\)$)",
     [](const Groups& g, int) -> R { return "· en büyük gol tehditleri (" + S(g[1]) + " lig golü)"; }},
    {R"(^They lose the ball a lot, but our front five lacks the work rate / stamina for a high press \(work rate ([\d.]+), stamina ([\d.]+), need ([\d.]+)\); no High Press is suggested\.$)",
     [](const Groups& g, int) -> R {
       return "Çok top kaybediyorlar ama öndeki beşlimizin önde pres için çalışkanlığı / dayanıklılığı yetmiyor "
              "(çalışkanlık " +
              S(g[1]) + ", dayanıklılık " + S(g[2]) + ", gereken " + S(g[3]) + "); önde pres önerilmiyor.";
     }},
    {R"(^above (\d+)% of the league$)",
     [](const Groups& g, int) -> R {
       // The possessive ending comes first, and the ending for "than" is added to it below.
       const std::string suffix = number_suffix(g[1], false);
       // Vowel harmony decides the second ending: after ı or u it is "ndan", after the others
       // "nden". So 60 gives "%60'ından", 75 gives "%75'inden" and 100 gives "%100'ünden".
       const bool back = suffix.ends_with("ı") || suffix.ends_with("u");
       return "ligin %" + S(g[1]) + "'" + suffix + (back ? "ndan" : "nden") + " iyi";
     }},
    {R"(^(\w+) ([\d.]+)(?:st|nd|rd|th) league percentile(?:; (\w+) ([\d.]+)(?:st|nd|rd|th) league percentile)?$)",
     [](const Groups& g, int d) -> R {
       // The ordinal ending is outside the number's group, so "71st" gives "71. yüzdelik", the
       // Turkish way to write an ordinal.
       std::string out = T(g[1], d) + ": ligde " + S(g[2]) + ". yüzdelik";
       // The second measure is optional, and its name and number are present or absent together.
       if (g.has(3)) out += "; " + T(g[3], d) + ": ligde " + S(g[4]) + ". yüzdelik";
       return out;
     }},
    {R"(^Next opponent: (.+)$)", [](const Groups& g, int) -> R { return "Sıradaki rakip: " + S(g[1]); }},
    {R"(^(Captain order|Penalty takers|Corners \(side [AB]\)|Direct free kicks \([AB]\)|Crossing free kicks \d \([AB]\)|Throw-ins \([AB]\)): (.+)$)",
     [](const Groups& g, int) -> R { return set_piece_list(S(g[1])) + ": " + S(g[2]); }},
    {R"(^\(higher attribute(?: than (.+?))?: (.+) (\d+)\)$)",
     [](const Groups& g, int) -> R {
       // The compared player is optional; with him the bracket opens "X yerine", so the space
       // belongs to this piece and disappears with it.
       const std::string than = g.has(1) ? S(g[1]) + " yerine " : std::string();
       // status_marks and not the general chain: the text is a player's name, which has to stay,
       // with perhaps a status in brackets, which has to be translated.
       return "(" + than + "daha yüksek özellik: " + status_marks(g[2]) + " " + S(g[3]) + ")";
     }},
    // 70
    {R"(^(Aerial Threats|Box Threats|Creators|Aerial Defenders|Trackers|Blockers|Recovery Defenders|Counter Attackers): (.+)$)",
     [](const Groups& g, int d) -> R { return T(g[1], d) + ": " + S(g[2]); }},
    {R"(^(.+) \(([\d.]+), (\d+)% won\)(.*)$)",
     [](const Groups& g, int) -> R {
       // Rewrites the match in place, because the line is otherwise names and numbers. Turkish
       // puts the percent sign first, so "62% won" becomes "%62 kazandı", and replace_all covers
       // several players on one line. The rest, including the tail, stays as written.
       static const Regex won(R"((\d+)% won)");
       return won.replace_all(g.text(), "%\\1 kazandı");
     }},
    {R"(^Corners: (.+)$)",
     [](const Groups& g, int d) -> R {
       // A delivery the tables know reads whole; a list of takers keeps its names.
       if (std::string whole = T(g[1], d); whole != g[1]) return "Korner: " + whole;
       // A list of takers is not translated as a whole, only the two attribute names that can
       // stand beside a player are replaced.
       return "Korner: " + replace(replace(S(g[1]), "Free Kick Taking", "Serbest vuruş"), "Penalty Taking", "Penaltı");
     }},
    {R"(^(\d+) players found$)", [](const Groups& g, int) -> R { return S(g[1]) + " oyuncu bulundu"; }},
    {R"(^contract search: every player in the save with attributes, rated on attributes$)",
     [](const Groups&, int) -> R {
       return "sözleşme araması: kayıtta özellikleri olan her oyuncu, özelliklerine göre puanlandı";
     }},
    {R"(^([A-Z]+) · (.+)\. ● marks the best value in a row; each row says when lower is better\. Values come from the same search as the results table\.$)",
     [](const Groups& g, int d) -> R {
       return T(g[1], d) + " · " + T(g[2], d) +
              ". ● satırdaki en iyi değeri gösterir; düşük değerin daha iyi olduğu satırlar bunu belirtir. Değerler "
              "sonuç tablosuyla aynı aramadan gelir.";
     }},
    {R"(^how well the attributes fit (.+)$)",
     [](const Groups& g, int d) -> R { return "özelliklerin " + T(g[1], d) + " rolüne ne kadar uyduğu"; }},
    {R"(^instead of (.+)$)", [](const Groups& g, int) -> R { return S(g[1]) + " yerine"; }},
    {R"(^Attributes for (.+) \(1-20\)$)",
     [](const Groups& g, int d) -> R { return T(g[1], d) + " için özellikler (1-20)"; }},
    {R"(^(\d+) of the chosen players (?:is|are) not in this search any more \(filters or a newer analysis\)\.$)",
     [](const Groups& g, int) -> R {
       // "is" and "are" share one row, as the Turkish sentence is the same for one player and for
       // several.
       return "Seçilen oyunculardan " + S(g[1]) + " tanesi artık bu aramada yok (filtreler ya da daha yeni bir analiz).";
     }},
    // 80
    {R"(^This save has league tables for (\d+) of the top (\d+) leagues, so first-team players at (\d+) clubs without a league table are searched too; moves above your club's level are still hidden\.$)",
     [](const Groups& g, int) -> R {
       // The total comes before the part in Turkish: "3 of the top 8 leagues" and "40 clubs"
       // become "en üst 8 ligden 3 tanesinin" and "40 kulübün".
       return "Bu kayıtta en üst " + S(g[2]) + " ligden " + S(g[1]) +
              " tanesinin puan tablosu var; bu yüzden puan tablosu olmayan " + S(g[3]) +
              " kulübün A takım oyuncuları da aranıyor; kulübünün seviyesinin üstündeki transferler yine gizli.";
     }},
    {R"(^This save has league tables for (\d+) leagues, so first-team players at (\d+) clubs without a league table are searched too; moves above your club's level are still hidden\.$)",
     [](const Groups& g, int) -> R {
       // The variant without "of the top", so only two numbers are captured and they keep their
       // English order.
       return "Bu kayıtta " + S(g[1]) + " ligin puan tablosu var; bu yüzden puan tablosu olmayan " + S(g[2]) +
              " kulübün A takım oyuncuları da aranıyor; kulübünün seviyesinin üstündeki transferler yine gizli.";
     }},
    {R"(^(\d+) areas on watch$)", [](const Groups& g, int) -> R { return S(g[1]) + " alan izlemede"; }},
    {R"(^loan returns crowd the position: (.+)$)",
     [](const Groups& g, int d) -> R { return "kiralıktan dönenler mevkiyi kalabalıklaştırıyor: " + T(g[1], d); }},
    {R"(^Line-up: (.+) plays instead of (.+)$)",
     [](const Groups& g, int) -> R { return "İlk 11: " + S(g[2]) + " yerine " + S(g[1]) + " oynasın"; }},
    {R"(^Position: (.+) \(([A-Z]+)\)$)",
     [](const Groups& g, int d) -> R { return "Mevki: " + T(g[1], d) + " (" + S(g[2]) + ")"; }},
    {R"(^In FM, set: (.+)$)", [](const Groups& g, int) -> R { return "FM'de ayarla: " + S(g[1]); }},
    {R"(^Why: (.+) is your weakest area in the last (\d+) league matches\.$)",
     [](const Groups& g, int d) -> R {
       // The number of matches leads the sentence, and the area is put in lower case because it no
       // longer starts one.
       return "Neden: son " + S(g[2]) + " lig maçında en zayıf alanın " + tr_lower(T(g[1], d)) + ".";
     }},
    {R"(^(.+) fits this slot better: ([\d.]+) vs ([\d.]+)\.$)",
     [](const Groups& g, int) -> R {
       return "Bu mevkiye " + S(g[1]) + " daha iyi uyuyor: " + S(g[2]) + " / " + S(g[3]) + ".";
     }},
    {R"(^This is a trial: ([\d.]+) pts? from the last 3 league matches, expected ([\d.]+)\.$)",
     [](const Groups& g, int) -> R {
       return "Bu bir deneme: son 3 lig maçında " + S(g[1]) + " puan, beklenen " + S(g[2]) + ".";
     }},
    // 90
    {R"(^Check after (\d+) league matches: keep it if you reach ([\d.]+) points; otherwise undo it \((.+)\)\.$)",
     [](const Groups& g, int d) -> R {
       // The undo step goes through revert_form, as in the trial sentence with "otherwise revert",
       // so that both describe the same step in the same words.
       return S(g[1]) + " lig maçından sonra bak: " + S(g[2]) + " puana ulaşırsan koru; ulaşamazsan geri al (" +
              revert_form(g[3], d) + ").";
     }},
    {R"(^Check after (\d+) league matches: keep it if you reach ([\d.]+) points; otherwise undo it\.$)",
     [](const Groups& g, int) -> R {
       // The pattern closes right after "undo it", so this row cannot take a text that names the
       // step in brackets.
       return S(g[1]) + " lig maçından sonra bak: " + S(g[2]) + " puana ulaşırsan koru; ulaşamazsan geri al.";
     }},
    {R"(^Role: (.+) plays as (.+) instead of (.+)$)",
     [](const Groups& g, int d) -> R {
       // The old role is group 3 and comes first in Turkish ("... yerine"), the new one is group 2
       // and follows with "olarak"; swapping them would reverse the advice.
       return "Rol: " + S(g[1]) + ", " + T(g[3], d) + " yerine " + T(g[2], d) + " olarak oynasın";
     }},
    {R"(^Position: (.+) \(([A-Z]+)\), role (in possession|out of possession)$)",
     [](const Groups& g, int d) -> R {
       return "Mevki: " + T(g[1], d) + " (" + T(g[2], d) + "), " +
              (g[3] == "in possession" ? "topa sahipken" : "topsuzken") + " rolü";
     }},
    {R"(^(.+)'s attributes fit (.+) better: ([\d.]+) vs ([\d.]+)\.$)",
     [](const Groups& g, int d) -> R {
       // The name is set off with a comma and not given a possessive ending, since that ending
       // would depend on the last vowel of the name.
       return S(g[1]) + ", özellikleriyle " + T(g[2], d) + " rolüne daha iyi uyuyor: " + S(g[3]) + " / " + S(g[4]) + ".";
     }},
    {R"(^(.+) moves over from (.+)\.$)",
     [](const Groups& g, int d) -> R { return S(g[1]) + ", " + T(g[2], d) + " mevkiinden kayıyor."; }},
    {R"(^In FM, change (.+?): (.+) to (.+)$)",
     [](const Groups& g, int d) -> R {
       // Group 2 is greedy, so the old and the new value are parted at the last " to ". The arrow
       // stands in for the Turkish case endings the two values would otherwise need.
       return "FM'de değiştir · " + T(g[1], d) + ": " + T(g[2], d) + " → " + T(g[3], d);
     }},
    {R"(^Role outputs at league percentile ([\d.]+) among (\d+) peers$)",
     [](const Groups& g, int) -> R {
       // The number of peers moves into brackets, which keeps the percentile next to its label.
       return "Rol çıktıları: ligde " + S(g[1]) + ". yüzdelik (aynı mevkideki " + S(g[2]) + " oyuncu arasında)";
     }},
    {R"(^Weakest outputs: (.+)$)",
     [](const Groups& g, int d) -> R { return "En zayıf çıktılar: " + each_translated(g[1], ",", ", ", d, true); }},
    {R"(^Next step: Monitor; look again after a few matches\.?$)",
     [](const Groups&, int) -> R { return "Sıradaki adım: İzle; birkaç maç sonra yeniden bak."; }},
    // 100
    {R"(^(.+) · (Pass accuracy %|On target against|Shots against)$)",
     [](const Groups& g, int d) -> R { return T(g[1], d) + " · " + T(g[2], d); }},
    {R"(^Change 1 thing · area: (.+)$)",
     [](const Groups& g, int d) -> R { return "1 şeyi değiştir · alan: " + T(g[1], d); }},
    {R"(^(\d+) pts?$)", [](const Groups& g, int) -> R { return S(g[1]) + " puan"; }},
    {R"(^expected ([\d.]+)$)", [](const Groups& g, int) -> R { return "beklenen " + S(g[1]); }},
    {R"(^Last (\d+) league matches, newest first: (.+) · ([\d.]+) points? \(expected ([\d.]+)\)$)",
     [](const Groups& g, int) -> R {
       // The results in group 2 are copied as they stand; only the words around the numbers
       // change.
       return "Son " + S(g[1]) + " lig maçı, en yenisi önce: " + S(g[2]) + " · " + S(g[3]) + " puan (beklenen " + S(g[4]) + ")";
     }},
    {R"(^(.+?) shows an early warning in the last (\d+) matches \((.+?)\) and the squad attributes explain it; small reversible trial: (.+?)\.?$)",
     [](const Groups& g, int d) -> R {
       // Comes before the shorter early-warning row below, which ends in an open tail and would
       // accept this text too. The trial is captured without its optional full stop, and one is
       // added here, so the sentence ends the same way with or without it.
       return T(g[1], d) + ": son " + S(g[2]) + " maçta erken uyarı (" + T(g[3], d) +
              ") ve kadronun özellikleri bunu açıklıyor; küçük, geri alınabilir deneme: " + T(g[4], d) + ".";
     }},
    {R"(^(.+?) shows an early warning in the last (\d+) matches \((.+?)\)(.*)$)",
     [](const Groups& g, int d) -> R {
       // Group 4 is whatever follows the bracket and can be empty.
       return T(g[1], d) + ": son " + S(g[2]) + " maçta erken uyarı (" + T(g[3], d) + ")" + T(g[4], d);
     }},
    {R"(^Review: after (\d+) matches: keep if (.+) (?:is|are) no longer beyond the league cut in >= (\d+) of the (\d+); otherwise revert to the previous setting$)",
     [](const Groups& g, int d) -> R {
       // Tried before the general "Review: ..." row although it is listed after it; see try_order.
       // "in >= 3 of the 5" turns round to "son 5 maçın en az 3 tanesinde".
       return "Değerlendirme: " + S(g[1]) + " maçtan sonra: " + T(g[2], d) + ", son " + S(g[4]) + " maçın en az " +
              S(g[3]) + " tanesinde lig sınırının ötesinde değilse koru; değilse önceki ayara dön";
     }},
    {R"(^Track record: (\d+) change\(s\) waiting for (\d+) matches, (\d+) not applied in the game\.$)",
     [](const Groups& g, int) -> R {
       // The literal "change(s)" keeps this shape apart from the later track-record row, which
       // names the changes in brackets. "2 change(s) waiting for 5 matches" becomes "5 maç
       // bekleyen 2 değişiklik".
       return "Karne: " + S(g[2]) + " maç bekleyen " + S(g[1]) + " değişiklik, oyunda uygulanmayan " + S(g[3]) +
              ".";
     }},
    {R"(^(.+) \((\w+), stamina ([\d.]+)\): plan this substitution around (\d+)-(\d+) minutes \(FM27 late fade\)$)",
     [](const Groups& g, int d) -> R {
       // The minutes are read as an ordinal range, so 60-70 becomes "60-70. dakikalar arasına",
       // with the stop after the second number only.
       return S(g[1]) + " (" + T(g[2], d) + ", dayanıklılık " + S(g[3]) + "): bu oyuncu değişikliğini " + S(g[4]) +
              "-" + S(g[5]) + ". dakikalar arasına planla (FM27'de maç sonu düşüşü)";
     }},
    // 110
    {R"(^\(position, (.+)\)$)", [](const Groups& g, int d) -> R { return "(mevki, " + T(g[1], d) + ")"; }},
    {R"(^Current season from (\S+) \(save fixture calendar\): (\d+) league match(?:es)? analysed\.$)",
     [](const Groups& g, int) -> R {
       return "Bu sezon (başlangıç: " + S(g[1]) + ", kayıttaki fikstür takvimine göre): " + S(g[2]) +
              " lig maçı analiz edildi.";
     }},
    {R"(^Opponent Data Centre · last (\d+) / last (\d+)$)",
     [](const Groups& g, int) -> R { return "Rakip Veri Merkezi · son " + S(g[1]) + " / son " + S(g[2]); }},
    {R"(^Inferred from the starters' match positions\. Analysed: (.+) — most-played shape\. Last (\d+) matches: (.+)\.$)",
     [](const Groups& g, int) -> R {
       return "İlk 11 oyuncularının maçtaki yerlerinden çıkarıldı. Analiz edilen: " + S(g[1]) +
              " — en çok oynanan diziliş. Son " + S(g[2]) + " maç: " + S(g[3]) + ".";
     }},
    {R"(^Current tactic role names · (.+)$)",
     [](const Groups& g, int) -> R { return "Mevcut taktikteki rol adları · " + S(g[1]); }},
    {R"(^(.+) · Not declared yet$)", [](const Groups& g, int) -> R { return S(g[1]) + " · Henüz bildirilmedi"; }},
    {R"(^(.+?) · (not in the starting XI|[A-Z][a-z-]+(?: [a-z-]+)*) · (In possession|Out of possession) · (.+)$)",
     [](const Groups& g, int d) -> R {
       // The pattern tells the parts by their shape: the position must be a capitalised word
       // followed by lower-case ones, or the phrase for a player outside the eleven. The first
       // part is a name with a possible status, and each role of the last part is translated by
       // itself.
       return status_marks(g[1]) + " · " + T(g[2], d) + " · " + T(g[3], d) + " · " + each_translated(g[4], " / ", " / ", d);
     }},
    {R"(^Expectation/compliance: (.*) · Execution: (.*) · Tactical value: (.*)$)",
     [](const Groups& g, int d) -> R {
       // The parts may be empty here, as the groups accept nothing between the labels. A line with
       // only some of these labels belongs to the later row that splits it.
       return "Beklenti/uyum: " + T(g[1], d) + " · Uygulama: " + T(g[2], d) + " · Taktik değer: " + T(g[3], d);
     }},
    {R"(^Finding: (.+) · Recommendation: (.+) · Expected: (.+) · Observed: (.+)$)",
     [](const Groups& g, int d) -> R {
       return "Bulgu: " + T(g[1], d) + " · Öneri: " + T(g[2], d) + " · Beklenen: " + T(g[3], d) +
              " · Gözlenen: " + T(g[4], d);
     }},
    {R"(^Overall level: no structural problem\s+· (\d+) match sample$)",
     [](const Groups& g, int) -> R { return "Genel seviye: yapısal sorun yok · " + S(g[1]) + " maçlık örneklem"; }},
    // 120
    {R"(^(.+?)( per match)?: (\d+ percentile points? (?:below|above) the expected level|at the expected level) \(warning at (\d+ percentile points? (?:below|above) the expected level|at the expected level)\), reliability ([\d.]+)$)",
     [](const Groups& g, int d) -> R {
       // "per match" is optional and shrinks to " /maç". The reliability is brought to two
       // decimals, so "0.8" shows as "0.80", while a value that does not read as a number stays as
       // it was.
       return T(g[1], d) + (g.has(2) ? " /maç" : "") + ": " + T(g[3], d) + " (uyarı sınırı: " + T(g[4], d) +
              "), güvenilirlik " + decimals_or_as_is(g[5], 2);
     }},
    {R"(^Change plan · (.+)$)", [](const Groups& g, int d) -> R { return "Değişiklik planı · " + T(g[1], d); }},
    {R"(^Results are on track: no real problem area and no early warning\. Optional small tweak in line with the FM meta and the squad: (.+?)\.?$)",
     [](const Groups& g, int d) -> R {
       return "Sonuçlar yolunda: gerçek bir sorunlu alan da erken uyarı da yok. FM metasına ve kadroya uygun, isteğe "
              "bağlı küçük ayar: " +
              T(g[1], d) + ".";
     }},
    {R"(^(\w[\w -]*?) (\d[\d.]*) \(expected above median\)(.*)$)",
     [](const Groups& g, int d) -> R {
       return T(g[1], d) + " " + S(g[2]) + " (medyanın üstünde beklenir)" + T(g[3], d);
     }},
    {R"(^; (.+)$)", [](const Groups& g, int d) -> R { return "; " + T(g[1], d); }},
    {R"(^points\. The chances created and allowed were worth about$)",
     [](const Groups&, int) -> R { return "puan. Yaratılan ve verilen fırsatların karşılığı yaklaşık"; }},
    {R"(^points \(expected points\), so results are$)",
     [](const Groups&, int) -> R { return "puan (beklenen puan); yani sonuçlar"; }},
    {R"(^against the play\. Results are somewhat better than the play: expect some regression\.$)",
     [](const Groups&, int) -> R { return "oyuna göre. Sonuçlar oyunun biraz üstünde: bir miktar düşüş bekle."; }},
    {R"(^After$)", [](const Groups&, int) -> R { return "Son"; }},
    {R"(^matches:$)", [](const Groups&, int) -> R { return "maçta:"; }},
    // 130
    {R"(^This week's call uses the last three matches: see$)",
     [](const Groups&, int) -> R { return "Bu haftanın kararı son üç maça dayanıyor: bkz."; }},
    {R"(^Expected level from: (.+)$)",
     [](const Groups& g, int) -> R {
       // The text is kept apart from this one label, which can stand anywhere in it.
       return "Beklenen seviyenin kaynağı: " + replace(S(g[1]), "squad quality rank", "kadro kalitesi sırası");
     }},
    {R"(^(.+): (.+) (\d+ percentile points? (?:below|above) the expected level|at the expected level) \(warning at (\d+ percentile points? (?:below|above) the expected level|at the expected level)\)$)",
     [](const Groups& g, int d) -> R {
       return T(g[1], d) + ": " + T(g[2], d) + " " + T(g[3], d) + " (uyarı sınırı: " + T(g[4], d) + ")";
     }},
    {R"(^([A-Z]{2,3}) (.+), UNKNOWN$)",
     [](const Groups& g, int d) -> R { return T(g[1], d) + " " + T(g[2], d) + ", BİLİNMİYOR"; }},
    {R"(^Find players for ([A-Z]{2,3}) · (.+)$)",
     [](const Groups& g, int d) -> R { return "Oyuncu bul · " + T(g[1], d) + " · " + T(g[2], d); }},
    {R"(^Role attribute score ([\d.]+)$)", [](const Groups& g, int) -> R { return "Rol özellik puanı " + S(g[1]); }},
    {R"(^TEAM GATE · (\d+) LEAGUE MATCHES$)",
     [](const Groups& g, int) -> R { return "TAKIM EŞİĞİ · " + S(g[1]) + " LİG MAÇI"; }},
    {R"(^Too few players at this position in the league to compare yet \((\d+) of (\d+) needed\)\.$)",
     [](const Groups& g, int) -> R {
       // "3 of 10 needed" is spelled out with both roles, "gereken 10, olan 3", so the two numbers
       // have to be swapped.
       return "Ligde bu mevkide karşılaştırma için henüz yeterli oyuncu yok (gereken " + S(g[2]) + ", olan " + S(g[1]) +
              ").";
     }},
    {R"(^Need: (.+) backup\. No shortlist for this need yet\. Search (.+) in KESTRY\.$)",
     [](const Groups& g, int d) -> R {
       return "İhtiyaç: " + T(g[1], d) + " yedeği. Bu ihtiyaç için henüz kısa liste yok. KESTRY'de " + T(g[2], d) +
              " ara.";
     }},
    // The tactic's name can be its own text run, after the label.
    {R"(^My tactic:(?: (.+))?$)",
     [](const Groups& g, int) -> R { return "Taktiğim:" + (g.has(1) ? " " + S(g[1]) : std::string()); }},
    // 140
    {R"(^(Attribute|Statistic): (.+)$)",
     [](const Groups& g, int d) -> R {
       return std::string(g[1] == "Attribute" ? "Özellik" : "İstatistik") + ": " + T(g[2], d);
     }},
    {R"(^(.+) ★$)", [](const Groups& g, int d) -> R { return T(g[1], d) + " ★"; }},
    {R"(^(.+) /90$)", [](const Groups& g, int d) -> R { return T(g[1], d) + " /90"; }},
    {R"(^(.+): (\d+)$)", [](const Groups& g, int d) -> R { return T(g[1], d) + ": " + S(g[2]); }},
    {R"(^Early season: only (\d+) players at (\w+) have (\d+)\+ minutes in these leagues\. Every player in the selected leagues is included, also those who have not played yet; the performance score appears once players have enough minutes this season\.$)",
     [](const Groups& g, int d) -> R {
       // The three numbers and words change places: "only 4 players at ST have 450+ minutes" names
       // the position (group 2), then the minutes (group 3), then the players (group 1).
       return "Sezon başı: bu liglerde " + T(g[2], d) + " mevkiinde " + S(g[3]) + "+ dakikası olan yalnızca " +
              S(g[1]) +
              " oyuncu var. Seçilen liglerdeki her oyuncu, henüz oynamamış olanlar da dahil, listede; performans puanı "
              "oyuncular bu sezon yeterli dakikaya ulaşınca görünür.";
     }},
    {R"(^(\d+) candidates · (\d+) hidden \(out of reach for your club\) · (\d+) unlikely moves hidden \(tick "Show unlikely moves too" to see them\) · (\d+) filtered out · (\d+) with enough minutes to compare · (.+)$)",
     [](const Groups& g, int) -> R {
       // The variant with the count of unlikely moves, which adds a group, so the numbers after it
       // sit one group higher than in the next row.
       return S(g[1]) + " aday · " + S(g[2]) + " gizli (kulübün için ulaşılmaz) · olası görünmeyen " + S(g[3]) +
              " transfer gizli (görmek için \"Olası görünmeyen transferleri de göster\" kutusunu işaretle) · " + S(g[4]) +
              " filtrelendi · karşılaştırmaya yetecek dakikası olan " + S(g[5]) + " · " + S(g[6]);
     }},
    {R"(^(\d+) candidates · (\d+) hidden \(out of reach for your club\) · (\d+) filtered out · (\d+) with enough minutes to compare · (.+)$)",
     [](const Groups& g, int) -> R {
       return S(g[1]) + " aday · " + S(g[2]) + " gizli (kulübün için ulaşılmaz) · " + S(g[3]) +
              " filtrelendi · karşılaştırmaya yetecek dakikası olan " + S(g[4]) + " · " + S(g[5]);
     }},
    {R"(^Current squad at (\w+) for (.+?): (.+)\. Transfer budget (\S+), wage budget remaining (\S+)/week \(save, (\S+)\)\.$)",
     [](const Groups& g, int d) -> R {
       // Role and position swap places. The squad is a list of players, so only their status marks
       // are translated, and the money amounts are copied with their currency and unit.
       return T(g[2], d) + " için " + T(g[1], d) + " mevkiinde mevcut kadro: " + status_marks(g[3]) + ". Transfer bütçesi " +
              S(g[4]) + ", kalan maaş bütçesi " + S(g[5]) + "/hafta (kayıt, " + S(g[6]) + ").";
     }},
    {R"(^Best XI for (.+): total quality ([\d.]+) \((\d+)/(\d+) slots filled\)\. XI gain = how much the whole XI improves with the candidate, including players moving to other slots\.$)",
     [](const Groups& g, int) -> R {
       return S(g[1]) + " için en iyi 11: toplam kalite " + S(g[2]) + " (" + S(g[3]) + "/" + S(g[4]) +
              " mevki dolu). 11 kazancı = aday gelince, başka mevkilere kayan oyuncular da dahil, bütün 11'in ne kadar "
              "güçlendiği.";
     }},
    {R"(^Upgrade position: only candidates above (.+) \(([\d.]+)\) · (\d+) left out by this mode$)",
     [](const Groups& g, int) -> R {
       return "Güçlendirilecek mevki: yalnızca " + S(g[1]) + " (" + S(g[2]) + ") üstündeki adaylar · bu modda " +
              S(g[3]) + " aday dışarıda";
     }},
    // 150
    {R"(^ATTRIBUTE SCORE · (.+)$)", [](const Groups& g, int d) -> R { return "ÖZELLİK PUANI · " + T(g[1], d); }},
    {R"(^Core (\d+)% · Supporting (\d+)% · (.+) · role attribute profile v1$)",
     [](const Groups& g, int) -> R {
       // The percent sign goes before the number in Turkish: "Core 70%" becomes "Temel %70".
       return "Temel %" + S(g[1]) + " · Destekleyici %" + S(g[2]) + " · " + S(g[3]) + " · rol özellik profili v1";
     }},
    {R"(^Percentile among (\d+) peers at this position · (\w+) sample \((\d+) min\)$)",
     [](const Groups& g, int d) -> R {
       return "Bu mevkideki " + S(g[1]) + " oyuncu arasında yüzdelik · örneklem: " + T(g[2], d) + " (" + S(g[3]) +
              " dk)";
     }},
    {R"(^WHY\? · (.+)$)", [](const Groups& g, int) -> R { return "NEDEN? · " + S(g[1]); }},
    {R"(^PROFILE · (.+)$)", [](const Groups& g, int) -> R { return "PROFİL · " + S(g[1]); }},
    {R"(^Player Quality = ([\d.]+)$)", [](const Groups& g, int) -> R { return "Oyuncu kalitesi = " + S(g[1]); }},
    {R"(^vs (.+): ([+-][\d.]+)$)", [](const Groups& g, int) -> R { return S(g[1]) + " ile fark: " + S(g[2]); }},
    {R"(^Best XI gain ([+-][\d.]+) · plays (\w+) (.+) instead of (.+)$)",
     [](const Groups& g, int d) -> R {
       // The replaced player (group 4) comes first with "yerine", then the position and the new
       // player; the gain keeps its sign.
       return "En iyi 11 kazancı " + S(g[1]) + " · " + S(g[4]) + " yerine " + T(g[2], d) + " " + T(g[3], d) +
              " oynar";
     }},
    {R"(^(€[\d.,]+[KM]?)/wk · (.+)$)", [](const Groups& g, int d) -> R { return S(g[1]) + "/hafta · " + T(g[2], d); }},
    {R"(^Player Quality = \(Attribute Score \+ Performance Score\) / 2\. (.+)$)",
     [](const Groups& g, int d) -> R {
       return "Oyuncu kalitesi = (Özellik puanı + Performans puanı) / 2. " + T(g[1], d);
     }},
    // 160
    {R"(^More: player profile, similar players, sell-high review, full shortlist \((\d+) players?\)$)",
     [](const Groups& g, int) -> R {
       return "Daha fazlası: oyuncu profili, benzer oyuncular, yüksekten satış değerlendirmesi, tam kısa liste (" +
              S(g[1]) + " oyuncu)";
     }},
    {R"(^STAFF FIT · (.+)$)", [](const Groups& g, int d) -> R { return "PERSONEL UYUMU · " + T(g[1], d); }},
    {R"(^ROLE · (.+)$)", [](const Groups& g, int d) -> R { return "ROL · " + T(g[1], d); }},
    {R"(^(.+?); (.+)$)",
     [](const Groups& g, int d) -> R {
       // Both halves in Turkish, or the whole sentence stays English.
       auto a = whole(g[1], d), b = whole(g[2], d);
       // Declining ends the template search for this text, as apply_templates does not go on to a
       // later row. The split is at the first "; ", and the row is general enough that a specific
       // sentence with a semicolon needs its own row earlier in the order.
       if (!a || !b) return std::nullopt;
       return *a + "; " + *b;
     }},
    {R"(^Tamsel FM keeps a record of every season of your career\.(.*)$)",
     [](const Groups&, int) -> R {
       // Only the opening sentence has to match. The tail is ignored and the complete Turkish
       // paragraph is fixed, so a change in the English tail does not show here.
       return "Tamsel FM kariyerinin her sezonunun kaydını tutar. Kayıt, kaydın her analiz edildiğinde güncellenir; FM "
              "yeni sezona geçmeden önceki son kayıt o sezonun son hali olarak kalır.";
     }},
    {R"(^(\d+) of (\d+) applied changes were followed by more points \((\d+) met the expectation\)\.$)",
     [](const Groups& g, int) -> R {
       // "3 of 7 applied changes" becomes "7 değişikliğin 3 tanesini", total first; the last
       // number keeps its place.
       return "Uygulanan " + S(g[2]) + " değişikliğin " + S(g[1]) + " tanesini daha çok puan izledi (" + S(g[3]) +
              " tanesi beklentiyi karşıladı).";
     }},
    {R"(^Custom: the search exactly as filtered(?: · (\d+) left out by this mode)?$)",
     [](const Groups& g, int) -> R {
       return "Özel: arama, filtrelendiği gibi" + (g.has(1) ? " · bu modda " + S(g[1]) + " aday dışarıda" : std::string());
     }},
    {R"(^(.+): (.+) · evidence:$)",
     [](const Groups& g, int d) -> R {
       // Both halves must be translated, for the same reason as in the "a; b" row: a half-English
       // line is worse than none.
       auto what = whole(g[1], d), why = whole(g[2], d);
       if (!what || !why) return std::nullopt;
       return *what + ": " + *why + " · kanıt:";
     }},
    {R"(^Decisions on this save counted by the last analysis: (\d+)\. A new decision counts from the next analysis\.$)",
     [](const Groups& g, int) -> R {
       return "Son analizin bu kayıtta saydığı kararlar: " + S(g[1]) + ". Yeni bir karar bir sonraki analizden itibaren sayılır.";
     }},
    {R"(^long shots are already a weakness(?:: ([\d.]+) a match, (\d+)(?:st|nd|rd|th) percentile)?$)",
     [](const Groups& g, int) -> R {
       // The figures are optional and come as a pair, so testing the first is enough.
       std::string out = "uzaktan şutlar zaten bir zayıflık";
       if (g.has(1)) out += ": maç başına " + S(g[1]) + ", " + S(g[2]) + ". yüzdelik";
       return out;
     }},
    {R"(^Play (.+?) with an? (\w+) mentality: pick the (.+) style(?: and make (\d+) changes?)? \(below\)\.$)",
     [](const Groups& g, int d) -> R {
       std::string out = T(g[1], d) + " dizilişini " + tr_lower(T(g[2], d)) + " mentaliteyle oyna: " + T(g[3], d) + " stilini seç";
       // The number of changes is optional; the closing "(aşağıda)" is added after it so that it
       // ends the sentence in both cases.
       if (g.has(4)) out += " ve " + S(g[4]) + " değişiklik yap";
       return out + " (aşağıda).";
     }},
    {R"(^Advised on (\S+)(?: too)? \((.+)\) and (not applied|applied)(?: in (\d+) of (\d+) match(?:es)?| in any of the (\d+) match(?:es)?)?(?:: (\d+) points? from the (\d+) league match(?:es)? that followed)?\.$)",
     [](const Groups& g, int d) -> R {
       // The "too" in the pattern belongs to a group that does not capture, so it is looked for in
       // the whole matched text.
       const bool too = std::string(g[0]).find(" too (") != std::string::npos;
       std::string out = S(g[1]) + (too ? " tarihinde de önerildi (" : " tarihinde önerildi (") + T(g[2], d) + ") ve ";
       // Three cases: "in 3 of 5 matches" gives "5 maçın 3 tanesinde uygulandı"; "in any of the 5
       // matches" gives "5 maçın hiçbirinde uygulanmadı"; without a count the captured word
       // decides.
       if (g.has(4)) out += S(g[5]) + " maçın " + S(g[4]) + " tanesinde uygulandı";
       else if (g.has(6)) out += S(g[6]) + " maçın hiçbirinde uygulanmadı";
       else out += g[3] == "applied" ? "uygulandı" : "uygulanmadı";
       // Groups 7 and 8 are set together. "4 points from the 2 league matches that followed"
       // becomes "ardından gelen 2 lig maçında 4 puan".
       if (g.has(7)) out += "; ardından gelen " + S(g[8]) + " lig maçında " + S(g[7]) + " puan";
       return out + ".";
     }},
    {R"(^in the game (\S+)(?: · recorded (.+) UTC)?$)",
     [](const Groups& g, int) -> R {
       // The time of recording is optional and is copied with its UTC mark, without conversion.
       std::string out = "oyunda " + S(g[1]);
       if (g.has(2)) out += " · kaydedildi " + S(g[2]) + " UTC";
       return out;
     }},
    {R"(^Earlier decisions \((\d+)\)$)", [](const Groups& g, int) -> R { return "Önceki kararlar (" + S(g[1]) + ")"; }},
    {R"(^Top (\d+) recommendations for the role (.+) · with reasons$)",
     [](const Groups& g, int d) -> R { return T(g[2], d) + " rolü için ilk " + S(g[1]) + " öneri · gerekçeleriyle"; }},
    {R"(^(€[\d.,]+[KM]?)/wk$)", [](const Groups& g, int) -> R { return S(g[1]) + "/hafta"; }},
    {R"(^Plays (.+) in the next match, as the coach's call picks\.$)",
     [](const Groups& g, int d) -> R { return "Antrenörün kararına göre bir sonraki maçta " + T(g[1], d) + " oynuyor."; }},
    {R"(^next match: (.+), the coach's call$)",
     [](const Groups& g, int d) -> R { return "bir sonraki maç: " + T(g[1], d) + ", antrenörün kararı"; }},
    // Why a player stands in for an absent starter.
    {R"(^Plays (.+) in the next match, (.+)\.$)",
     [](const Groups& g, int d) -> R { return "Bir sonraki maçta " + T(g[1], d) + " oynuyor: " + T(g[2], d) + "."; }},
    {R"(^next match: ([^,]+), (.+)$)",
     [](const Groups& g, int d) -> R { return "bir sonraki maç: " + T(g[1], d) + ", " + T(g[2], d); }},
    {R"(^next match: (.+)$)", [](const Groups& g, int d) -> R { return "bir sonraki maç: " + T(g[1], d); }},
    {R"(^\(?started (\d+) league match(?:es)? at (.+?)\)?$)",
     [](const Groups& g, int d) -> R {
       // The position stands in lower case inside the English sentence, so it is capitalised to
       // match the tables' spelling before it is translated. The brackets around the text are
       // optional and dropped; the group is lazy so that a closing one does not end up in the
       // position.
       return "bu sezon " + T(capitalised(S(g[2])), d) + " mevkiinde " + S(g[1]) + " lig maçında ilk 11'de başladı";
     }},
    {R"(^\(?a natural (.+), no league start there this season\)?$)",
     [](const Groups& g, int d) -> R {
       return "doğal mevkii " + T(capitalised(S(g[1])), d) + "; bu sezon orada lig maçında ilk 11'de başlamadı";
     }},
    {R"(^\(?no league start at (.+) this season; the best role fit left\)?$)",
     [](const Groups& g, int d) -> R {
       // Takes the position in the same way as the two rows above; the reason after the semicolon
       // is part of the pattern and so has a fixed translation.
       return "bu sezon " + T(capitalised(S(g[1])), d) + " mevkiinde lig maçında ilk 11'de başlamadı; kalanlar arasında role en uygun oyuncu";
     }},
    {R"(^takers and aerial targets: visible attributes of the expected starters of the next match; aerial matchup: players with at least (\d+) minutes$)",
     [](const Groups& g, int) -> R {
       return "duran top kullanıcıları ve hava topu hedefleri: sıradaki maçın beklenen ilk 11 oyuncularının görünen özellikleri; "
              "hava topu karşılaştırması: en az " + S(g[1]) + " dakika oynayanlar";
     }},
    {R"(^(\d+) league match(?:es)? (?:is|are) left out of this reading: the save lacks (the xG of both sides|our xG|the opponents' xG)\.$)",
     [](const Groups& g, int) -> R {
       // The pattern allows three wordings; the last branch stands for "the xG of both sides".
       const std::string what = g[2] == "our xG" ? "bizim xG değerimiz" : g[2] == "the opponents' xG" ? "rakibin xG değeri"
                                                                                                  : "iki tarafın xG değeri";
       return S(g[1]) + " lig maçı bu okumanın dışında: kayıtta " + what + " yok.";
     }},
    {R"(^Too few league matches since the change to judge it: (\d+) of (\d+) played\.$)",
     [](const Groups& g, int) -> R {
       return "Değişiklikten bu yana değerlendirme için çok az lig maçı: " + S(g[1]) + "/" + S(g[2]) + " oynandı.";
     }},
    {R"(^Provisional: fewer than (\d+) league matches since the change\.$)",
     [](const Groups& g, int) -> R { return "Geçici: değişiklikten bu yana " + S(g[1]) + " lig maçından az."; }},
    // The coach's call's own sentences; tried first, with the last three (kCallFirst below).
    {R"(^(Over the season, )?(.+?) is a (?:real problem|REAL_PROBLEM); strongest attribute evidence: (role|position|team instruction|mentality|formation) \((.+)\)\.?$)",
     [](const Groups& g, int d) -> R {
       // The pattern admits five levels, so the last branch can only be "formation". A level added
       // to the pattern needs a branch here, or it would be shown as "diziliş".
       const std::string level = g[3] == "role"               ? "rol"
                                 : g[3] == "position"         ? "mevki"
                                 : g[3] == "team instruction" ? "takım talimatı"
                                 : g[3] == "mentality"        ? "mentalite"
                                                              : "diziliş";
       // "Over the season, " is optional and matters to the meaning, so it is carried over instead
       // of being skipped.
       return (g.has(1) ? "Sezon genelinde " : "") + T(g[2], d) + " gerçek bir sorun; en güçlü özellik kanıtı: " + level + " (" +
              T(g[4], d) + ").";
     }},
    {R"(^after (\d+) matches: keep if (.+) (?:is|are) no longer beyond the league cut in >= (\d+) of the (\d+)(?: and the points reach the expectation \(([\d.]+) per (\d+)\))?; otherwise revert to the previous setting$)",
     [](const Groups& g, int d) -> R {
       // The verb "koru" comes last in Turkish, so the sentence is left open here and closed after
       // the optional second condition.
       std::string out = S(g[1]) + " maçtan sonra: " + T(g[2], d) + ", son " + S(g[4]) + " maçın en az " + S(g[3]) +
                         " tanesinde lig sınırının ötesinde değilse";
       // Both target numbers belong to one optional part: "7.2 per 5" reads "5 maçta 7.2".
       if (g.has(5)) out += " ve puanlar beklentiye ulaşırsa (" + S(g[6]) + " maçta " + S(g[5]) + ")";
       return out + " koru; değilse önceki ayara dön";
     }},
    {R"(^optional small tweak; keep it if the next (\d+) league matches meet the expectation(?: \(([\d.]+) per (\d+)\))?, otherwise revert \((.+)\)$)",
     [](const Groups& g, int d) -> R {
       // Unlike the row above, "koru" already closes the first clause, and the target follows it
       // in brackets.
       std::string out = "isteğe bağlı küçük ayar; sıradaki " + S(g[1]) + " lig maçı beklentiyi karşılarsa koru";
       if (g.has(2)) out += " (" + S(g[3]) + " maçta " + S(g[2]) + ")";
       return out + ", karşılamazsa geri al (" + revert_form(g[4], d) + ")";
     }},
    {R"(^(.+?) back at ((?:left|right|central|defensive|attacking)[a-z -]*|centre-back|left-back|right-back|goalkeeper|striker|centre-forward)$)",
     [](const Groups& g, int d) -> R { return revert_form(std::string(g[1]) + " back at " + std::string(g[2]), d); }},
    {R"(^Why: (.+) shows an early warning in the last (\d+) matches\.$)",
     [](const Groups& g, int d) -> R {
       return "Neden: " + tr_lower(T(g[1], d)) + " son " + S(g[2]) + " maçta erken uyarı veriyor.";
     }},
    {R"(^Why: (.+) is a real problem this season\.$)",
     [](const Groups& g, int d) -> R { return "Neden: " + tr_lower(T(g[1], d)) + " bu sezon gerçek bir sorun."; }},
    {R"(^Attack: (\d+) goals? from ([\d.]+) xG, with xG and shots at the (\d+)(?:st|nd|rd|th) and (\d+)(?:st|nd|rd|th) league percentiles: within normal variance \(finishing\), not an area to change\.$)",
     [](const Groups& g, int) -> R {
       // xG comes before goals: "3 goals from 7.4 xG" becomes "7.4 xG'den 3 gol". The two
       // percentiles keep their order, xG first and shots second.
       return "Hücum: " + S(g[2]) + " xG'den " + S(g[1]) + " gol; xG ve şut ligde " + S(g[3]) + ". ve " + S(g[4]) +
              ". yüzdelikte: normal dalgalanma içinde (bitiricilik), değiştirilecek bir alan değil.";
     }},
    {R"(^(Coach's call|Accepted): (.+?)\.?$)",
     [](const Groups& g, int d) -> R {
       // The pattern drops an optional final stop. It is put back for an accepted change only; the
       // coach's call is left without one.
       return std::string(g[1] == "Accepted" ? "Kabul edildi: " : "Antrenörün kararı: ") + T(g[2], d) +
              (g[1] == "Accepted" ? "." : "");
     }},
    {R"(^role outputs at the (\d+)(?:st|nd|rd|th) league percentile$)",
     [](const Groups& g, int) -> R { return "rol çıktıları ligde " + S(g[1]) + ". yüzdelikte"; }},
    {R"(^([\d.]+) points? from the last (\d+) league matches, expected ([\d.]+); no area works worst in the recorded matches, so the call names none\.(?: (.+))?$)",
     [](const Groups& g, int d) -> R {
       // The part up to "names none." is fixed apart from its three numbers; what may follow is
       // handled below, from the known shapes to the general one.
       std::string out = "Son " + S(g[2]) + " lig maçında " + S(g[1]) + " puan, beklenen " + S(g[3]) +
                         "; kayıtlı maçlarda kötü işleyen bir alan yok, bu yüzden karar hiçbirini adlandırmıyor.";
       if (!g.has(4)) return out;
       // Known forms of the tail, compiled once. They are tested here and not left to the general
       // chain because the second contains a semicolon, which the general "a; b" row would split.
       static const Regex tweak(R"(^Optional small tweak in line with the FM meta and the squad: (.+?)\.?$)"),
           kept(R"(^The previous change \((.+)\) has had (\d+) match\(es\); give it at least (\d+)\.$)");
       // The numbered groups can be dereferenced directly: none of them is optional in these two
       // patterns, so a match sets them.
       if (const auto m = tweak.search(g[4]))
         return out + " FM metasına ve kadroya uygun, isteğe bağlı küçük ayar: " + T(*m->groups[1], d) + ".";
       if (const auto m = kept.search(g[4]))
         return out + " Önceki değişiklikle (" + T(*m->groups[1], d) + ") " + *m->groups[2] +
                " maç oynandı; ona en az " + *m->groups[3] + " maç ver.";
       // Compared as a whole, final stop included.
       if (g[4] == "No small tweak is supported by the squad.")
         return out + " Kadro küçük bir ayarı da desteklemiyor.";
       // An unknown tail is translated by itself, so at least the opening stays Turkish whatever
       // follows.
       return out + " " + T(g[4], d);
     }},
    // The last three go first: the general "a: b" rows above would take them.
    {R"(^Nothing decided yet on: (.+)$)", [](const Groups& g, int d) -> R { return "Henüz karar verilmedi: " + T(g[1], d); }},
    {R"(^Left out for the match on (\d{4}-\d{2}-\d{2}): (.+)\.$)",
     [](const Groups& g, int) -> R { return S(g[1]) + " maçı için kadro dışı: " + status_marks(g[2]) + "."; }},
    {R"(^\(injured until (\d{4}-\d{2}-\d{2})\)$)", [](const Groups& g, int) -> R { return status_marks(g[0]); }},
    {R"(^(\d+) first-team players \(loans out apart\)$)",
     [](const Groups& g, int) -> R { return "A takımda " + S(g[1]) + " oyuncu (kiralıktakiler hariç)"; }},
    {R"(^(.+) takes over at (.+) \(([A-Z]+)\)\.$)",
     [](const Groups& g, int d) -> R { return T(g[2], d) + " (" + S(g[3]) + ") mevkiinde artık " + S(g[1]) + " oynuyor."; }},
    {R"(^Track record: (?:(\d+) changes? waiting for (\d+) matches \((.+?)\))?(?:, )?(?:(\d+) not applied in the game \((.+)\))?\.$)",
     [](const Groups& g, int d) -> R {
       // Both parts are optional in the pattern, so it also accepts a line with neither. That line
       // says nothing to translate, and the row declines.
       if (!g.has(1) && !g.has(4)) return std::nullopt;
       // "14.01.2027: change; 30.11.2026: change", each change in Turkish.
       auto named = [&](std::string_view list) {
         // Items are parted by "; ", and each can open with a date that must stay in front of its
         // change.
         std::string out;
         for (const std::string& item : split(list, "; ")) {
           const size_t colon = item.find(": ");
           if (!out.empty()) out += "; ";
           // For "14.01.2027: X" the colon is at index 10, so the first 12 characters, date, colon
           // and space, are copied and only X is translated. An item without a colon is translated
           // whole.
           out += colon == std::string::npos ? T(item, d) : item.substr(0, colon + 2) + T(item.substr(colon + 2), d);
         }
         return out;
       };
       std::string out = "Geçmiş: ";
       if (g.has(1)) out += S(g[1]) + " değişiklik " + S(g[2]) + " maçı bekliyor (" + named(g[3]) + ")";
       // The separator belongs between the two parts, so it is written only when both are there.
       if (g.has(1) && g.has(4)) out += ", ";
       if (g.has(4)) out += S(g[4]) + " tanesi oyunda uygulanmadı (" + named(g[5]) + ")";
       return out + ".";
      }},
    {R"(^(CRITICAL|WATCH|POSITIVE) \((\d+)\)$)", [](const Groups& g, int) -> R {
       // The pattern allows three words, so the last branch can only be POSITIVE.
       return std::string(g[1] == "CRITICAL" ? "KRİTİK" : g[1] == "WATCH" ? "İZLE" : "OLUMLU") + " (" + S(g[2]) + ")";
     }},
    {R"(^The eleven for the next match \(the coach's call\) differs at (\d+) positions?:$)",
     [](const Groups& g, int) -> R { return "Bir sonraki maçın ilk 11'i (antrenörün kararı) " + S(g[1]) + " mevkide farklı:"; }},
    {R"(^plays in the eleven for the next match;$)", [](const Groups&, int) -> R { return "bir sonraki maçın ilk 11'inde oynuyor;"; }},
    {R"(^is in ORREL's best XI on attributes\.$)", [](const Groups&, int) -> R { return "ORREL'in özelliklere göre en iyi 11'inde."; }},
    {R"(^The builder's best eleven by attributes for this formation\. A row names who else starts its position: in the eleven for the next match \(the coach's call, as on every page\) and in ORREL's best eleven by attributes for your current tactic\.$)",
     [](const Groups&, int) -> R {
       return "Bu diziliş için özelliklere göre kurulan en iyi 11. Bir satır, mevkisinde başka kimin başladığını adlandırır: "
              "bir sonraki maçın ilk 11'inde (antrenörün kararı, her sayfadaki gibi) ve ORREL'in mevcut taktiğin için "
              "özelliklere göre en iyi 11'inde.";
     }},
    {R"(^(\d+) of (\d+) labels from game text$)",
     [](const Groups& g, int) -> R { return S(g[2]) + " etiketin " + S(g[1]) + " tanesi oyun metninden"; }},
    {R"(^\((.+) covers until then\)$)",
     [](const Groups& g, int) -> R { return "(o zamana kadar " + S(g[1]) + " yedek)"; }},
    {R"(^The starter is (\d+(?:\.\d+)?); decline becomes a risk from (\d+(?:\.\d+)?)\.$)",
     [](const Groups& g, int) -> R {
       return "İlk 11 oyuncusu " + S(g[1]) + " yaşında; " + S(g[2]) + " yaşından itibaren düşüş riski var.";
     }},
    {R"(^The starter's (contract|loan to us) ends on (\d{4}-\d{2}-\d{2}), within (\d+(?:\.\d+)?) months\.$)",
     [](const Groups& g, int) -> R {
       // Contract and loan differ only in the subject; date and number of months follow in the
       // same order for both.
       return std::string(g[1] == "contract" ? "İlk 11 oyuncusunun sözleşmesi " : "İlk 11 oyuncusunun bize kiralık süresi ") +
              S(g[2]) + " tarihinde, " + S(g[3]) + " ay içinde bitiyor.";
     }},
    {R"(^Back from loan: (.+)\.$)", [](const Groups& g, int) -> R { return "Kiralıktan dönenler: " + S(g[1]) + "."; }},
    {R"(^(Not in the best two XIs: s|S)ell him to free wages, not loan him \(from (\d+) a loan rarely changes a player's pathway\)\.$)",
     [](const Groups& g, int) -> R {
       // The captured group ends in the first letter of "sell", so one row covers both openings: a
       // lone "S" means the sentence starts there, anything else means the remark about the best
       // two elevens comes before it.
       return std::string(g[1] == "S" ? "Maaş" : "İlk iki 11'de değil: maaş") +
              " yükünü azaltmak için sat, kiraya verme (" + S(g[2]) +
              " yaşından sonra kiralık, bir oyuncunun gelişim yolunu nadiren değiştirir).";
     }},
    {R"(^Ours, playing elsewhere; his loan minutes are unknown, so no recall is judged\.$)",
     [](const Groups&, int) -> R {
       return "Bizim oyuncumuz, başka kulüpte oynuyor; kiralık dakikaları bilinmediği için geri çağırma değerlendirilmedi.";
     }},
    {R"(^(Keep: a|A) successor to (.+) at (.+) in ORREL's succession plan; not in the best two XIs, but no sale or loan to free wages\.$)",
     [](const Groups& g, int depth) -> R {
       // Works like the row above: a captured "A" means the sentence stands alone, otherwise
       // "Keep: " came first. The position moves before the name in Turkish.
       return std::string(g[1] == "A" ? "ORREL" : "Tut: ORREL") + "'in halef planında " + T(g[3], depth) + " mevkiinde " +
              S(g[2]) + " için halef; ilk iki 11'de değil, ama maaş yükü için satış ya da kiralık yok.";
     }},
    {R"(^He does not come back unless he is renewed now\.$)",
     [](const Groups&, int) -> R { return "Şimdi yenilenmezse geri dönmez."; }},
    // A role's line of labelled parts, each part present only where the analysis knows it.
    // The whole lines of all parts have rows of their own above.
    {R"(^(?!Expectation/compliance: .* · Execution: .* · Tactical value: )(?!Finding: .+ · Recommendation: .+ · Expected: .+ · Observed: )(?:Expectation/compliance|Execution|Tactical value|Finding|Recommendation|Expected|Observed): .+$)",
     [](const Groups& g, int d) -> R {
       // The two lookaheads in the pattern are needed because this row is tried before the rows
       // for the complete lines, being listed after the fixed block; without them it would take
       // those lines too. The keys repeat the labels of the pattern.
       static const Map labels{{"Expectation/compliance", "Beklenti/uyum"}, {"Execution", "Uygulama"},
                               {"Tactical value", "Taktik değer"},         {"Finding", "Bulgu"},
                               {"Recommendation", "Öneri"},                {"Expected", "Beklenen"},
                               {"Observed", "Gözlenen"}};
       std::string out;
       // Splits the full text, not a group, since the number of parts varies.
       for (const std::string& part : split(g.text(), " · ")) {
         const size_t colon = part.find(": ");
         // A part without a colon, or with a label not in the table, gives end() and makes the row
         // decline. That happens when a value itself contains " · ", as its second half then looks
         // like a part of its own.
         const auto label = colon == std::string::npos ? labels.end() : labels.find(std::string_view(part).substr(0, colon));
         if (label == labels.end()) return std::nullopt;
         // Skips the colon and the space, so only the value is translated; the separator is
         // written from the second part on.
         out += (out.empty() ? "" : " · ") + S(label->second) + ": " + T(part.substr(colon + 2), d);
       }
       return out;
     }},
    {R"(^attribute percentile (\d+)(?:st|nd|rd|th)$)",
     [](const Groups& g, int) -> R { return "özelliklerde " + S(g[1]) + ". yüzdelik"; }},
    {R"(^The save does not give: (.+)\.$)",
     [](const Groups& g, int d) -> R { return "Kayıt şunları vermiyor: " + each_translated(g[1], ", ", ", ", d) + "."; }},
    {R"(^(Attack|Defence|Ball security) reads clear in the last (\d+) league match(?:es)? but is a real problem over the season: the change rests on the season's reading\.$)",
     [](const Groups& g, int d) -> R {
       // This reading has no early figures to name; the row with flagged figures further down
       // covers that case.
       return T(g[1], d) + " son " + S(g[2]) + " lig maçında sorunsuz görünüyor ama sezon genelinde gerçek bir sorun: "
              "değişiklik sezonun okumasına dayanıyor.";
     }},
    {R"(^(\d+) percentile points? (below|above) the expected level$)",
     [](const Groups& g, int) -> R {
       // The expected level comes first, and the direction turns into the last word: "12
       // percentile points below" ends "12 yüzdelik puan altında".
       return "beklenen seviyenin " + S(g[1]) + " yüzdelik puan " + (g[2] == "below" ? "altında" : "üstünde");
     }},
    {R"(^slot fit (\d+)$)", [](const Groups& g, int) -> R { return "mevki uyumu " + S(g[1]); }},
    {R"(^(.+)'s fit ([\d.]+) against (.+)'s ([\d.]+)$)",
     [](const Groups& g, int) -> R { return S(g[1]) + " uyumu " + S(g[2]) + ", " + S(g[3]) + " uyumu " + S(g[4]); }},
    {R"(^(.+)'s fit ([\d.]+) as (.+), ([\d.]+) as (.+)$)",
     [](const Groups& g, int d) -> R {
       // Each role goes before its number: "X's fit 14.2 as A, 12.1 as B" becomes "X uyumu: A
       // olarak 14.2, B olarak 12.1", which is why group 3 is used before 2 and group 5 before 4.
       return S(g[1]) + " uyumu: " + T(g[3], d) + " olarak " + S(g[2]) + ", " + T(g[5], d) + " olarak " + S(g[4]);
     }},
    {R"(^squad fit ([\d.]+) in the current shape, ([\d.]+) in the new one$)",
     [](const Groups& g, int) -> R { return "kadro uyumu mevcut dizilişte " + S(g[1]) + ", yenisinde " + S(g[2]); }},
    // A squad risk on the board: its words, then its reason.
    {R"(^(starter's contract ends soon|starter's loan ends soon|starter is ageing|thin cover|relies on one player|loan ends|injuries pile up in the squad): (.+)$)",
     [](const Groups& g, int d) -> R { return T(g[1], d) + ": " + T(g[2], d); }},
    {R"(^(\d+) minutes; at least (\d+) needed$)",
     [](const Groups& g, int) -> R { return S(g[1]) + " dakika; en az " + S(g[2]) + " gerekir"; }},
    {R"(^(\d+) same-position league peers; at least (\d+) needed$)",
     [](const Groups& g, int) -> R { return "ligde aynı mevkide " + S(g[1]) + " oyuncu; en az " + S(g[2]) + " gerekir"; }},
    // A role heading with no role read in the phase.
    {R"(^(.+?) · (not in the starting XI|[A-Z][a-z-]+(?: [a-z-]+)*) · (In possession|Out of possession)$)",
     [](const Groups& g, int d) -> R { return status_marks(g[1]) + " · " + T(g[2], d) + " · " + T(g[3], d); }},
    {R"(^Throw-ins: Attacking third: Long Throw by (.+) \(Long Throws ([\d.]+)\)$)",
     [](const Groups& g, int) -> R {
       return "Taç atışları: hücum bölgesinde uzun taç, atan " + status_marks(g[1]) + " (Uzun taç " + S(g[2]) + ")";
     }},
    {R"(^(.+) \(provisional: the expected level rests on an unconfirmed (.+)\)$)",
     [](const Groups& g, int d) -> R {
       // The remark is peeled off the end and the text before it goes through the chain again, so
       // any sentence can carry it without a row of its own.
       return T(g[1], d) + " (geçici: beklenen seviyenin dayanağı olan " + T(g[2], d) + " doğrulanmadı)";
     }},
    {R"(^(Attack|Defence|Ball security) gives no early warning in the last (\d+) league match(?:es)? \((\d+) figures? flagged: (.+), too few for one\) but is a real problem over the season: the change rests on the season's reading\.$)",
     [](const Groups& g, int d) -> R {
       // The flagged figures are a list, translated one by one so that each name can hit the
       // tables.
       return T(g[1], d) + " son " + S(g[2]) + " lig maçında erken uyarı vermiyor (" + S(g[3]) + " ölçüt işaretli: " +
              each_translated(g[4], ", ", ", ", d) + "; uyarı için az) ama sezon genelinde gerçek bir sorun: değişiklik "
              "sezonun okumasına dayanıyor.";
     }},
    {R"(^on loan till his contract ends(?:, injured until (\d{4}-\d{2}-\d{2}))?$)",
     [](const Groups& g, int) -> R {
       return "sözleşmesi bitene dek kiralık" + (g.has(1) ? ", " + S(g[1]) + " tarihine kadar sakat" : std::string());
     }},
    {R"(^(?:(Not in the best two XIs)( yet)?: n|N)o (sale or )?loan (?:is )?advised for now; the development report says to monitor him\.$)",
     [](const Groups& g, int) -> R {
       // Group 3 is "sale or ", so its presence decides whether the advice covers a sale as well
       // as a loan.
       const std::string what = g.has(3) ? "satış ya da kiralık" : "kiralık";
       // The opening has three forms: none, "Not in the best two XIs" and the same with "yet".
       // Without it the sentence starts with "Şimdilik", so the next line needs the capital only
       // then.
       const std::string head = !g.has(1) ? "" : g.has(2) ? "Henüz ilk iki 11'de değil: " : "İlk iki 11'de değil: ";
       return head + (head.empty() ? "Şimdilik " : "şimdilik ") + what + " önerilmiyor; gelişim raporu onu izlemeyi söylüyor.";
     }},
    {R"(^No loan is advised for now\.$)", [](const Groups&, int) -> R { return "Şimdilik kiralık önerilmiyor."; }},
    {R"(^contract ends (\d{4}-\d{2}-\d{2})$)",
     [](const Groups& g, int) -> R { return "sözleşmesi " + S(g[1]) + " tarihinde bitiyor"; }},
    {R"(^No successor yet$)", [](const Groups&, int) -> R { return "Henüz halef yok"; }},
};

// The three specific rows that end at this one are tried first, after the coach's call's sentences listed
// just before them; rows added after it are tried next, before the general rows that would otherwise take
// their texts. Found by its pattern, so that rows added at the end move nothing.
constexpr std::string_view kFixedLast = R"(^(\d+) first-team players \(loans out apart\)$)";
// Counts the rows just before the three fixed ones: the ten sentences of the coach's call and
// "Nothing decided yet on". A row added to or taken from that group changes this number; otherwise
// the group's first row falls back among the general ones, or a general row moves to the front.
constexpr int kCallFirst = 11;

// Two specific shapes go before the general rows that would otherwise take their texts.
std::vector<int> try_order() {
  // Returns every row number once: the coach's call group, then the fixed three with all rows
  // after them, then the general rows with two of them moved forward. With the fixed row at 201
  // that is 188 to 198, 199 to the last, and 1 to 187.
  const int last = static_cast<int>(std::size(kTemplates));
  // Used when no row has the pattern. The constant must therefore repeat the row's pattern to the
  // character; otherwise the front block would be taken from the end of the table.
  int fixed = last;
  for (int n = 1; n <= last; ++n)
    if (kTemplates[n - 1].pattern == kFixedLast) fixed = n;
  std::vector<int> order;
  // With the fixed row at 201: 201 - 2 - 11 = 188 up to 201 - 3 = 198, eleven rows.
  for (int n = fixed - 2 - kCallFirst; n <= fixed - 3; ++n) order.push_back(n);
  // Runs to the end of the table, so a row appended there is tried ahead of the general rows
  // without any change here.
  for (int n = fixed - 2; n <= last; ++n) order.push_back(n);
  for (int n = 1; n <= fixed - 3 - kCallFirst; ++n) {
    // These two are pushed at another place below; without the skip they would be in the order
    // twice.
    if (n == 107 || n == 127) continue;
    // Row 107 is the complete "Review: after ... matches: keep if ..." sentence, which row 11,
    // "Review: " with any text, would take first.
    if (n == 11) order.push_back(107);
    // Row 127 is a fixed continuation that starts "against the play. ", and row 17 accepts any
    // text after those words.
    if (n == 17) order.push_back(127);
    order.push_back(n);
  }
  return order;
}

// Compiles the patterns on the first call and keeps them for the life of the program. The empty
// list means that no row may stop short of the end of the text. The order changes only the
// sequence of trials; number() still gives the row's place in the table.
const RuleSet& templates() {
  static const RuleSet set(kTemplates, std::size(kTemplates), {}, try_order());
  return set;
}

}  // namespace

// Gives nothing in two cases that the caller cannot tell apart: no row has the text's shape, or
// the first one that has it declined.
std::optional<std::string> apply_templates(std::string_view text, int depth) {
  const RuleSet& rules = templates();
  // The builder's answer is returned as it is, so later rows are not consulted after a match. The
  // match object lives until the builder is done, which matters because Groups only refers to it.
  for (size_t i = 0; i < rules.size(); ++i)
    if (auto m = rules.match(i, text)) return rules.builder(i)(Groups(*m), depth);
  return std::nullopt;
}

}  // namespace tr_detail

// For checks: tells which row would take the text, as its 1-based place in kTemplates and not in
// the order of trial; 0 means none. It runs no builder, so a row that would decline the text is
// still reported.
int matching_template(std::string_view text) {
  const auto& rules = tr_detail::templates();
  for (size_t i = 0; i < rules.size(); ++i)
    if (rules.match(i, text)) return rules.number(i);
  return 0;
}

}  // namespace fmk::i18n
