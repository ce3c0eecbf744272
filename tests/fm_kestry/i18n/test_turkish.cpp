// The Turkish pass: glossary, fixed sentences, sentence patterns and templates.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fm_kestry/i18n/catalogue.hpp"
#include "fm_kestry/i18n/tr_glossary.hpp"
#include "fm_kestry/i18n/tr_page_texts.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/i18n/tr_rules.hpp"
#include "fm_kestry/i18n/tr_sentences.hpp"
#include "fm_kestry/i18n/tr_tables.hpp"

namespace fmk::i18n {
namespace {

// Built-in role names only: the shipped catalogue adds names of its own.
class TurkishTest : public ::testing::Test {
 protected:
  // The role names are state shared by the whole process, and the glossary is built from them.
  // Passing nullopt selects the built-in names, so exact expectations such as a glossary size of
  // 723 do not change when somebody edits the shipped catalogue. A test that needs other names
  // installs them itself after this has run.
  void SetUp() override { set_roles_catalogue_for_tests(std::nullopt); }
  // Puts the normal source of role names back after each test, including those that installed a
  // catalogue of their own, so no setting leaks into tests that run later in the same process.
  void TearDown() override { reset_roles_catalogue_for_tests(); }
};

// One English input and the complete Turkish output expected for it. The tables compare whole
// strings, so spacing, punctuation and apostrophes count as much as the words do.
struct Case {
  const char* en;
  const char* tr;
};

// Runs single texts through translate_phrase and pins the full result. A row with the same text in
// both columns is a check too: it says that the text must come back untouched. "STX" and "paced"
// contain the keys "ST" and "pace" but are longer words, and a sentence that is known only in part
// stays English. Invalid UTF-8 and the empty string come back as they are, so a caller can pass
// any text without handling an error.
TEST_F(TurkishTest, EnglishToTurkish) {
  // The loan rows show how texts nest. In "Left out for the match on 2027-02-14: Ali Koç (on loan
  // at Fenerbahçe until 2027-05-31).", the outer sentence is turned round, the name is kept, and
  // the reason in brackets reads exactly as it does in its own row. A change to a loan or injury
  // wording must therefore hold both alone and inside a list. The wage rows show endings chosen by
  // how the number is read: %60'ı, %75'i, %20'si and %100'ü.
  const Case cases[] = {
      // exact tables
      {"Goalkeeper", "Kaleci"},
      {"Poacher", "Fırsatçı Forvet"},
      {"Insufficient data", "Yetersiz veri"},
      {"New analysis ready.", "Yeni analiz hazır."},
      {"New analysis ready", "New analysis ready"},  // not a key without its full stop; no glossary word
      {"True", "Evet"},
      {"False", "Hayır"},
      {"None", "Yok"},
      {"insufficient Data", "Yetersiz veri"},  // not a fixed sentence; the glossary keeps the value's case
      {"we are clear favourites: play on the front foot", "açık favori biziz: önde oyna"},
      // glossary
      {"GK", "KL"},
      {"ST and AMC", "FV ve OOS"},
      {"st", "st"},
      {"STAMINA", "DAYANIKLILIK"},
      {"STX", "STX"},
      {"shots on target against", "maruz kalınan isabetli şut"},
      {"Shots", "Şut"},
      {"SHOTS", "ŞUT"},
      {"shots", "şut"},
      {"UNKNOWN", "BİLİNMİYOR"},
      {"unknown", "bilinmiyor"},
      {"League", "Lig"},
      {"league", "lig"},
      {"in possession", "Topa sahipken"},
      {"Corners", "Korner"},
      {"paced", "paced"},
      {"paceğ", "hızğ"},
      {"paceİ", "paceİ"},
      {"PACE", "HIZ"},
      {"İn possession", "İn possession"},  // matches ignoring case, but no key once lower-cased
      {"Ali Koç scored 3 goals", "Ali Koç scored 3 goals"},  // a sentence the glossary half knows stays English
      {"nothing known here", "nothing known here"},
      // patterns and the chain's rules
      {"12 Oct · league", "12 Eki · lig"},
      {"3 Sep", "3 Eyl"},
      {"March 2027", "Mart 2027"},
      {"2. in the league · last 5: WWDLW · plays direct, high press",
       "ligde 2. · son 5: GGBMG · oyunu: direkt, önde pres"},
      {"shots 3.1 per match (top 10% of the league)", "şut 3.1 per match (lig: ilk %10)"},
      {"shots (81st percentile of the league), dribbles (62nd percentile)", "şut (ligde 81. yüzdelik), çalım (62. yüzdelik)"},
      {"long shots are already a weakness: 6.24 a match, 92nd percentile",
       "uzaktan şutlar zaten bir zayıflık: maç başına 6.24, 92. yüzdelik"},
      {"none above the league median", "lig ortancasının üstünde bir tehdit yok"},
      {"For this opponent", "Bu rakip için"},
      {"See the coach's call", "Antrenörün kararına bak"},
      {"in the game 14.01.2027 · recorded 16.12.2026 02:42 UTC", "oyunda 14.01.2027 · kaydedildi 16.12.2026 02:42 UTC"},
      {"Earlier decisions (3)", "Önceki kararlar (3)"},

      {"Play 4-3-1-2 Diamond with a Balanced mentality: pick the Vertical Tiki-Taka style and make 1 change (below).",
       "4-3-1-2 Elmas dizilişini dengeli mentaliteyle oyna: Dikine Tiki-Taka stilini seç ve 1 değişiklik yap (aşağıda)."},
      {"7.5 · Starter", "7.5 · Starter"},
      {"Centre-back: X → Y (moves from slot 4)", "Stoper: X → Y (başka mevkiden kayıyor)"},
      {"12 contracts end within a year: X, Y and 10 more. Renew or sell.",
       "12 sözleşme bir yıl içinde bitiyor: X, Y ve 10 kişi daha. Yenile ya da sat."},
      {"60% of the wage budget used", "maaş bütçesinin %60'ı kullanılıyor"},
      {"75% of the wage budget used", "maaş bütçesinin %75'i kullanılıyor"},
      {"20% of the wage budget used", "maaş bütçesinin %20'si kullanılıyor"},
      {"100% of the wage budget used", "maaş bütçesinin %100'ü kullanılıyor"},
      {"on loan at Fenerbahçe", "Fenerbahçe takımında kiralık"},
      {"on loan at Fenerbahçe, injured until 2027-02-04", "Fenerbahçe takımında kiralık, 2027-02-04 tarihine kadar sakat"},
      {"on loan at Fenerbahçe until 2027-05-31", "Fenerbahçe takımında 2027-05-31 tarihine kadar kiralık"},
      {"on loan from Olympique Corval until 2027-05-31", "Olympique Corval kulübünden 2027-05-31 tarihine kadar kiralık"},
      {"on loan at Fenerbahçe until 2027-05-31, injured until 2027-02-04",
       "Fenerbahçe takımında 2027-05-31 tarihine kadar kiralık, 2027-02-04 tarihine kadar sakat"},
      {"Left out for the match on 2027-02-14: Ali Koç (on loan at Fenerbahçe until 2027-05-31).",
       "2027-02-14 maçı için kadro dışı: Ali Koç (Fenerbahçe takımında 2027-05-31 tarihine kadar kiralık)."},
      {"on loan at Fenerbahçe until his contract ends on 2027-01-31",
       "Fenerbahçe takımında kiralık, sözleşmesi 2027-01-31 tarihinde bitiyor"},
      {"Left out for the match on 2027-02-14: Ali Koç (on loan at Fenerbahçe until his contract ends on 2027-01-31).",
       "2027-02-14 maçı için kadro dışı: Ali Koç (Fenerbahçe takımında kiralık, sözleşmesi 2027-01-31 tarihinde bitiyor)."},
      {"on loan till his contract ends", "sözleşmesi bitene dek kiralık"},
      {"on loan till his contract ends, injured until 2027-02-04", "sözleşmesi bitene dek kiralık, 2027-02-04 tarihine kadar sakat"},
      {"No role scores: the save gives him no position on the pitch.", "Rol puanı yok: kayıt ona sahada bir mevki vermiyor."},
      {"starter's loan ends soon", "ilk 11 oyuncusunun kiralık süresi yakında bitiyor"},
      {"No successor ready when the position opens.", "Mevki boşaldığında hazır bir halef yok."},
      {"Ali Koç · injured until 2027-02-09", "Ali Koç · 2027-02-09 tarihine kadar sakat"},
      {"Ali Koç is on loan at Fenerbahçe, injured until 2027-02-04.",
       "Ali Koç Fenerbahçe takımında kiralık, 2027-02-04 tarihine kadar sakat."},
      {"1 contract ends within a year: Ali Koç (injured until 2027-02-09). Renew or sell.",
       "1 sözleşme bir yıl içinde bitiyor: Ali Koç (2027-02-09 tarihine kadar sakat). Yenile ya da sat."},
      {"fit cover now: Ali Koç", "şimdi sağlam yedek: Ali Koç"},
      {"cover now: Ali Koç", "şimdi yedek: Ali Koç"},
      {"(Ali Koç covers until then)", "(o zamana kadar Ali Koç yedek)"},
      {"Keep: he plays Left-back now in place of Ali Koç (injured until 2027-02-26); sell only after signing a "
       "replacement.",
       "Tut: Sol bek mevkiinde şimdi Ali Koç (2027-02-26 tarihine kadar sakat) yerine oynuyor; yerine biri alınmadan "
       "satma."},
      {"Keep for now: he is the fit cover at Left-back now in place of Ali Koç (injured until 2027-02-09); review a "
       "sale only when the injured are back.",
       "Şimdilik tut: Sol bek mevkiinde şimdi Ali Koç (2027-02-09 tarihine kadar sakat) yerine sağlam yedek o; satışı "
       "ancak sakatlar dönünce düşün."},
      {"Keep for now", "Şimdilik tut"},
      {"Fit cover now · Left-back", "Şimdi sağlam yedek · Sol bek"},
      {"Plays now · Left-back", "Şimdi oynuyor · Sol bek"},
      {"On loan to us · Left-back", "Bize kiralık · Sol bek"},
      {"On loan · Left-back", "Kiralık · Sol bek"},
      {"On loan from Olympique Corval until 2027-05-31", "Olympique Corval kulübünden 2027-05-31 tarihine kadar kiralık"},
      {"on loan from Olympique Corval", "Olympique Corval kulübünden kiralık"},
      {"Left out for the match on 2027-02-14: Ali Koç (on loan from Olympique Corval).",
       "2027-02-14 maçı için kadro dışı: Ali Koç (Olympique Corval kulübünden kiralık)."},
      {"On loan at Garbach Town until 2027-05-31", "Garbach Town takımında 2027-05-31 tarihine kadar kiralık"},
      {"On loan at Garbach Town until 2027-05-31: ours, playing elsewhere; no recall advised",
       "Garbach Town takımında 2027-05-31 tarihine kadar kiralık: bizim oyuncumuz, başka kulüpte oynuyor; geri çağırma "
       "önerilmiyor."},
      {"He plays for us until then; not ours to renew, sell or loan out.",
       "O zamana kadar bizim için oynuyor; sözleşmesini yenilemek, satmak ya da kiraya vermek bize düşmez."},
      {"Loan end dates come from the save.", "Kiralık bitiş tarihleri kayıttan alınır."},
      {"Isenfeld · 11 in the best XI picked on attributes", "Isenfeld · özelliklere göre seçilen ilk 11'de 11 oyuncu"},
      {"yet his league output this season is in the top quarter of his position: performance score 91.8 as Poacher "
       "(metric percentiles against the leagues' players)",
       "ama bu sezonki lig üretimi mevkisinde ilk çeyrekte: Fırsatçı Forvet olarak performans puanı 91.8 (liglerdeki "
       "oyunculara göre metrik yüzdelikleri)"},
      // templates
      {"Corners (side A): X, Y", "Kornerler (taraf A): X, Y"},
      {"Check after 3 league matches: keep it if you reach 4.5 points; otherwise undo it (back to Winger).",
       "3 lig maçından sonra bak: 4.5 puana ulaşırsan koru; ulaşamazsan geri al (Kanat Oyuncusu ayarına dön)."},
      {"Check after 3 league matches: keep it if you reach 4.5 points; otherwise undo it (Ali back in the line-up).",
       "3 lig maçından sonra bak: 4.5 puana ulaşırsan koru; ulaşamazsan geri al (Ali yeniden ilk 11'e)."},
      {"Playing style: Wing Play", "Oyun stili: Kanat oyunu"},
      {"Left out for the match on 2027-01-17: Ali Koç (injured until 2027-02-09), Bo (injured until 2027-02-26).",
       "2027-01-17 maçı için kadro dışı: Ali Koç (2027-02-09 tarihine kadar sakat), Bo (2027-02-26 tarihine kadar sakat)."},
      {"(injured until 2027-02-26)", "(2027-02-26 tarihine kadar sakat)"},
      {"Left out for the match on 2027-01-17: Bo (injured until 2027-02-26), Ali Koç (on loan at Fenerbahçe, injured until 2027-02-04).",
       "2027-01-17 maçı için kadro dışı: Bo (2027-02-26 tarihine kadar sakat), Ali Koç (Fenerbahçe takımında kiralık, "
       "2027-02-04 tarihine kadar sakat)."},
      {"ORREL's weekly risk check judges fit to this slot; the depth chart's bars rate the role",
       "ORREL'in haftalık risk kontrolü bu mevkiye uyumu değerlendirir; derinlik tablosundaki çubuklar rolü puanlar"},
      {"Decisions on this save counted by the last analysis: 2. A new decision counts from the next analysis.",
       "Son analizin bu kayıtta saydığı kararlar: 2. Yeni bir karar bir sonraki analizden itibaren sayılır."},
      {"Nothing decided yet on: Playing style: Wing Play", "Henüz karar verilmedi: Oyun stili: Kanat oyunu"},
      {"Playing style: Direct", "Oyun stili: Direkt"},
      {"Insufficient data; New analysis ready.", "Yetersiz veri; Yeni analiz hazır."},
      {"shots against per match: 74 percentile points below the expected level (warning at 14 percentile points below "
       "the expected level), reliability 0.8",
       "Maruz kalınan şut /maç: beklenen seviyenin 74 yüzdelik puan altında (uyarı sınırı: beklenen seviyenin 14 "
       "yüzdelik puan altında), güvenilirlik 0.80"},
      {"— keep the ball with short passes and build patiently. Your XI carries 60% of its checked settings.",
       "— kısa paslarla topu tut ve sabırla kur. İlk 11'in kontrol edilen ayarların %60'ını taşıyor."},
      {"— keep the ball with short passes and build patiently. Your XI carries 75% of its checked settings.",
       "— kısa paslarla topu tut ve sabırla kur. İlk 11'in kontrol edilen ayarların %75'ini taşıyor."},
      {"— keep the ball with short passes and build patiently. Your XI carries 30% of its checked settings.",
       "— kısa paslarla topu tut ve sabırla kur. İlk 11'in kontrol edilen ayarların %30'unu taşıyor."},
      {"Play 4-3-3 with an Attacking mentality and change 3 team instructions (below).",
       "4-3-3 dizilişini hücumcu mentaliteyle oyna ve 3 takım talimatını değiştir (aşağıda)."},
      {"Why: Ball security is your weakest area in the last 3 league matches.",
       "Neden: son 3 lig maçında en zayıf alanın top güvenliği."},
      {"Review: after 5 matches: keep if shots against is no longer beyond the league cut in >= 3 of the 5; otherwise "
       "revert to the previous setting",
       "Değerlendirme: 5 maçtan sonra: Maruz kalınan şut, son 5 maçın en az 3 tanesinde lig sınırının ötesinde değilse koru; "
       "değilse önceki ayara dön"},
      {"against the play. Results are somewhat better than the play: expect some regression.",
       "oyuna göre. Sonuçlar oyunun biraz üstünde: bir miktar düşüş bekle."},
      // never failing on text
      {"\xff\xfe broken", "\xff\xfe broken"},
      {"", ""},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run lists all rows that differ, each
  // with its English text.
  for (const auto& c : cases) EXPECT_EQ(translate_phrase(c.en), c.tr) << c.en;
}

// One row per sentence family the pages and /api/ answers emit: the English in, the whole Turkish out,
// with no English word left in it.
// Earlier advice left unapplied: the sentence around the setting, whatever the setting's own wording.
TEST_F(TurkishTest, AdviceGivenBefore) {
  // The setting has brackets of its own, "(Nico Varga)", inside the brackets of the sentence. The
  // match must therefore run to the bracket before "and not applied", not to the first closing
  // one, or the sentence would be cut in the middle of the setting.
  const std::string with = translate_phrase(
      "Advised on 30.11.2026 too (Right-back (Nico Varga): OOP role Holding Full-Back → Pressing Full-Back) and not "
      "applied: 0 points from the 3 league matches that followed.");
  // The beginning and the end are checked and the middle is left open, so a new wording for the
  // role change does not break this test. The streamed text shows the whole result when one of the
  // two fails.
  EXPECT_TRUE(with.starts_with("30.11.2026 tarihinde de önerildi (")) << with;
  // Turkish puts the matches before the points, so the two captured numbers change places: "0
  // points from the 3 league matches" becomes "3 lig maçında 0 puan".
  EXPECT_TRUE(with.ends_with(") ve uygulanmadı; ardından gelen 3 lig maçında 0 puan.")) << with;
  // The clause about later points is optional. Without it the sentence ends straight after
  // "applied", and a setting that no table knows, here X, is carried over as it stands.
  EXPECT_EQ(translate_phrase("Advised on 30.11.2026 too (X) and not applied."), "30.11.2026 tarihinde de önerildi (X) ve uygulanmadı.");
}

// Covers labels, set-piece lists, contract notes and search summaries in the same way as the first
// table: whole text in, whole text out. Several rows differ by a single optional part, such as the
// second "left out because" clause, and they check that the part is translated when present and
// leaves no trace when absent.
TEST_F(TurkishTest, SentenceFamilies) {
  // Numbers and codes are rewritten as well as words. "€34.5M" becomes "34.5 milyon €" and
  // "€10.9K/wk" becomes "10.9 bin €/hafta", with the figure kept and the unit moved behind it.
  // "P17" is spelled out as "17. yüzdelik". Position codes joined by slashes are translated one by
  // one, so AML/DC/DL/ST gives SLK/STP/SLB/FV in the same order. Job titles inside brackets are
  // split at the commas and looked up singly, as in "Analyst, Physio, Youth Coach".
  const Case cases[] = {
      // fixed labels and notes
      {"Next match", "Sıradaki maç"},
      {"League race", "Lig yarışı"},
      {"See cover", "Yedeklere bak"},
      {"Tactic call", "Taktik kararı"},
      {"Contract expires within the configured warning window.", "Sözleşme, ayarlı uyarı süresi içinde bitiyor."},
      {"For · goals", "Atılan gol"},
      {"Against · goals", "Yenilen gol"},
      // set-piece takers: the option names the taker it beats
      {"(higher attribute: Ali Veli 14)", "(daha yüksek özellik: Ali Veli 14)"},
      {"(higher attribute than Ali Veli: Can Er 12)", "(Ali Veli yerine daha yüksek özellik: Can Er 12)"},
      {"(already the first taker)", "(zaten ilk kullanıcı)"},
      // the settings a user clicks in the game
      {"Shoot on Sight", "Fırsat buldukça şut çek"},
      {"Run at Defence", "Savunmanın üstüne koş"},
      {"Be More Expressive", "Daha serbest oyna"},
      {"Mid", "Orta"},
      {"Engage", "Baskı"},
      {"Cover", "Koruma"},
      // contracts and ages
      {"62 · 26y · 5m left", "62 · 26 yaş · 5 ay kaldı"},
      {"· Starter's contract ends 2027-06-30", "· İlk 11 oyuncusunun sözleşmesi 2027-06-30 tarihinde bitiyor"},
      {"Do not accept less than €34.5M.", "34.5 milyon € altını kabul etme."},
      // instruction effects
      {"Emil Rusk: Shoot More Often Visible in the stats (shots per90 91.8); Matteo Ursin: Cross More Not visible "
       "(crosses completed per90 16.7)",
       "Emil Rusk: Daha sık şut çek istatistiklerde görünüyor (şut /90 91.8); Matteo Ursin: Daha çok orta yap "
       "görünmüyor (isabetli orta /90 16.7)"},
      // set-piece taker lists
      {"Left Corners: Matteo Ursin 9, Alain Buret 11", "Sol kornerler: Matteo Ursin 9, Alain Buret 11"},
      {"Right Deep Free Kicks", "Sağ geriden serbest vuruşlar"},
      {"Captains: Karl Wendt 11", "Kaptanlar: Karl Wendt 11"},
      // the diagnosis chain
      {"goals for per match: WEAKNESS · P17", "atılan gol /maç: ZAYIFLIK · 17. yüzdelik"},
      {"One player carries 60pct shortfall", "Eksiğin %60'ını tek oyuncu taşıyor"},
      {"real problem · provisional: reputation unconfirmed", "gerçek sorun · geçici: itibar doğrulanmadı"},
      // the share card
      {"DECISION OF THE WEEK", "HAFTANIN KARARI"},
      {"VANTOR coach's call", "VANTOR teknik ekip kararı"},
      // corrected case endings
      {"Main squad need: Striker. See the options in KESTRY.", "Ana kadro ihtiyacı: Forvet. Seçenekler KESTRY'de."},
      {"VANTOR needs a few league matches with this tactic.", "VANTOR'un bu taktikle birkaç lig maçına ihtiyacı var."},
      {"no shortlist yet: run a KESTRY search", "henüz kısa liste yok: KESTRY'de arama yap"},
      // lists that say what they answer and what they leave out
      {"Top 10 recommendations for the role Poacher · with reasons", "Fırsatçı Forvet rolü için ilk 10 öneri · gerekçeleriyle"},
      {"€10.9K/wk", "10.9 bin €/hafta"},
      {"40 candidates read · 12 ranked · 2 at the managed club · 3 left out because they hold a more senior job "
       "(Director of Football, Manager)",
       "40 aday okundu · 12 sıralandı · 2 senin kulübünde · 3 kişi daha üst bir görevde olduğu için dışarıda (Futbol "
       "direktörü, Teknik direktör)"},
      {"40 candidates read · 12 ranked · 2 at the managed club · 3 left out because they hold a more senior job "
       "(Manager) · 9 left out because their job does not lead to this role (Analyst, Physio, Youth Coach)",
       "40 aday okundu · 12 sıralandı · 2 senin kulübünde · 3 kişi daha üst bir görevde olduğu için dışarıda (Teknik "
       "direktör) · 9 kişi görevi bu role götürmediği için dışarıda (Analist, Fizyoterapist, Altyapı antrenörü)"},
      // a player's page: his contract and where his scores come from
      // the label alone, when the tactic's name is a text of its own
      {"My tactic:", "Taktiğim:"},
      {"3.5 years left", "3.5 yıl kaldı"},
      {"Player quality 0-100 from the player search: against players at DR in the top 15 leagues · attributes + "
       "this season",
       "Oyuncu kalitesi 0-100, oyuncu aramasından: ilk 15 ligde SĞB oynayanlara göre · özellikler + bu sezon"},
      {"Player quality 0-100 from the player search: against players at AML/DC/DL/ST in the top 15 leagues · "
       "attributes + this season",
       "Oyuncu kalitesi 0-100, oyuncu aramasından: ilk 15 ligde SLK/STP/SLB/FV oynayanlara göre · özellikler + bu "
       "sezon"},
  };
  for (const auto& c : cases) EXPECT_EQ(translate_phrase(c.en), c.tr) << c.en;
}

// Case endings after names, abbreviations and numbers follow the word as it is read aloud.
TEST_F(TurkishTest, SuffixesFollowVowelHarmony) {
  // The expected string includes the word itself, so a row also checks that the word is not
  // altered and that an apostrophe stands between it and the ending.
  struct Row {
    const char* word;
    Suffix suffix;
    const char* out;
  };
  // The last sound decides the ending. FM27 ends in "yedi", a front vowel, and takes 'de, while
  // FM26 ends in "altı", a back vowel, and takes 'da. A voiceless last consonant hardens the
  // ending: 3 is "üç" and gives 'ten, 5 is "beş" and gives 'te. After a vowel the genitive needs
  // an n, so 6 gives 'nın. Abbreviations are read by letter: the G of SVG is "ge" and gives 'de,
  // the K of FK is "ka" and gives 'da.
  const Row rows[] = {
      {"VANTOR", Suffix::Genitive, "VANTOR'un"},    {"VANTOR", Suffix::Locative, "VANTOR'da"},
      {"KESTRY", Suffix::Locative, "KESTRY'de"},    {"KESTRY", Suffix::Genitive, "KESTRY'nin"},
      {"ORREL", Suffix::Genitive, "ORREL'in"},      {"ORREL", Suffix::Dative, "ORREL'e"},
      {"FM27", Suffix::Locative, "FM27'de"},        {"FM26", Suffix::Locative, "FM26'da"},
      {"SVG", Suffix::Locative, "SVG'de"},          {"3", Suffix::Ablative, "3'ten"},
      {"5", Suffix::Locative, "5'te"},              {"6", Suffix::Genitive, "6'nın"},
      {"40", Suffix::Dative, "40'a"},               {"100", Suffix::Accusative, "100'ü"},
      {"Ravheim FK", Suffix::Locative, "Ravheim FK'da"},
      {"Karatepe Spor", Suffix::Genitive, "Karatepe Spor'un"},
      {"Gökçay", Suffix::Ablative, "Gökçay'dan"},
  };
  // Rows share words but not endings, so a failure message that names VANTOR or KESTRY can belong
  // to either of its two rows; the expected text in the message tells them apart.
  for (const Row& r : rows) EXPECT_EQ(with_suffix(r.word, r.suffix), r.out) << r.word;
}

// A sentence the tables do not know stays whole in English; the glossary serves only texts it covers
// whole, so no output mixes the two languages.
TEST_F(TurkishTest, NoHalfGlossedSentences) {
  // "See the cover" stays English although "Cover" alone becomes "Koruma", because the words
  // around it are not known. "Kaldburg Athletic · League" does change: the separator splits it
  // into a name, which is kept, and a part that the glossary covers whole. When a glossary word is
  // added, these rows show whether it starts to leak into longer sentences.
  const Case cases[] = {
      {"Next game", "Next game"},
      {"Out with us", "Out with us"},
      {"See the cover", "See the cover"},
      {"Weak mood", "Weak mood"},
      {"REAL TROUBLE", "REAL TROUBLE"},
      {"The ball is lost more often than the league's comparable sides do.",
       "The ball is lost more often than the league's comparable sides do."},
      {"Insufficient data", "Yetersiz veri"},
      {"Shots against", "Maruz kalınan şut"},
      {"Kaldburg Athletic · League", "Kaldburg Athletic · Lig"},
      {"Cover", "Koruma"},
  };
  for (const auto& c : cases) EXPECT_EQ(translate_phrase(c.en), c.tr) << c.en;
  // gloss_whole gives nullopt when it cannot cover the text, where gloss would replace the words
  // it knows and leave the rest. A caller can thus tell "not translatable" from "translated to the
  // same text".
  EXPECT_EQ(gloss_whole("We need cover"), std::nullopt);
  // A part that is a plain name does not count as uncovered English, so the known part beside it
  // may still be translated.
  EXPECT_EQ(gloss_whole("Arda Kara · Stamina"), "Arda Kara · Dayanıklılık");
  // A single English word is enough, even next to a Turkish one as in "next maç" or with a
  // possessive as in "VANTOR's call".
  for (const char* english : {"Out for us", "next maç", "VANTOR's call", "See cover"})
    EXPECT_TRUE(has_english_word(english)) << english;
  // The opposite side: personal names, names with Turkish endings, bare numbers and position codes
  // must not count as English. If they did, a finished Turkish text that contains one would be
  // taken for a half-translated one.
  for (const char* other : {"Arda Kara", "VANTOR'un kararı", "KESTRY'de", "3. · 45", "DC · AMC"})
    EXPECT_FALSE(has_english_word(other)) << other;
}

TEST_F(TurkishTest, GlossarySizeAndCaseMapping) {
  // An exact count for the built-in tables. Adding or removing a glossary key changes it, so the
  // number has to be updated together with the tables, and a row lost by accident shows up here.
  EXPECT_EQ(glossary_size(), 723u);
  // Turkish has two letters i, and each keeps its dot when the case changes: i pairs with İ and ı
  // with I. An ordinary case conversion would turn "istanbul" into "ISTANBUL", which reads as a
  // different letter. The next line checks the way back.
  EXPECT_EQ(tr_upper("istanbul ılık"), "İSTANBUL ILIK");
  EXPECT_EQ(tr_lower("İSTANBUL ILIK"), "istanbul ılık");
  // The boundary letters are taken without regard to case: Kelvin sign and long s touch a key.
  EXPECT_EQ(gloss("\u212Apace"), "\u212Apace");
  // The long s folds to s, so it counts as a letter touching the end of "pace" and blocks the
  // match, just as a plain s would.
  EXPECT_EQ(gloss("pace\u017F"), "pace\u017F");
  // The signs × and ÷ lie inside the range À-ÿ by code point, so the boundary test treats them as
  // letters and "pace" is not replaced between them.
  EXPECT_EQ(gloss("×pace÷"), "×pace÷");
  // The hyphen is outside the letter class and therefore ends the word. What follows the hyphen
  // plays no part, because only the character directly beside the match is tested.
  EXPECT_EQ(gloss("pace-ş"), "hız-ş");
}

// Vectors from Python's re.sub with IGNORECASE over the same keys, longest first, between
// (?<![A-Za-zÀ-ÿ]) and (?![A-Za-zÀ-ÿ]), and the same case adjustment.
TEST_F(TurkishTest, GlossMatchesLikePythonIgnoreCase) {
  // When a longer key fails at its boundary, a shorter one may still match. In "shots on targetİ"
  // the İ blocks "shots on target", so "shots" is replaced alone and gives "şut on targetİ".
  // "SHOTS ON TARGET AGAİNST" differs: the full key matches without regard to case, but its
  // lower-cased form is no key, so the matched text is put back whole and no shorter key gets a
  // turn. Ÿ and ẞ block a match because their lower-case forms lie in À-ÿ, while Ω and µ do not.
  const Case vectors[] = {
      {"PACE and pace and Pace", "HIZ ve hız ve Hız"},
      {"\u017Fhots on target", "\u017Fhots on target"},
      {"SHOTS ON TARGET AGAİNST", "SHOTS ON TARGET AGAİNST"},
      {"shots on targetİ", "şut on targetİ"},
      {"İshots", "İshots"},
      {"ıshots", "ıshots"},
      {"KPace", "KPace"},
      {"\u212Apace", "\u212Apace"},
      {"pace\u212A", "pace\u212A"},
      {"paceÿ", "paceÿ"},
      {"pace\u0178", "pace\u0178"},
      {"pace\u0178x", "pace\u0178x"},
      {"\u03A9pace", "\u03A9hız"},
      {"\u00B5pace", "\u00B5hız"},
      {"\u039Cpace", "\u039Chız"},
      {"ßpace", "ßpace"},
      {"\u1E9Epace", "\u1E9Epace"},
      {"Stamına and STAMİNA", "Stamına ve STAMİNA"},
      {"wıng play", "wıng play"},
      {"WING PLAY vs Wing play vs wing play", "KANAT OYUNU vs KANAT OYUNU vs kanat oyunu"},
      {"Route one, route ONE", "UZUN TOP OYUNU, UZUN TOP OYUNU"},
      {"The ST, the AMC and the DMC; GKs and GK.", "The FV, the OOS ve the DMC; GKs ve KL."},
      {"Left-back/Right-back", "Sol bek/Sağ bek"},
      {"centre-BACK", "Stoper"},
      {"Full-backs and wing-backs", "Bekler ve kanat bekler"},
      {"expected goals prevented per 90", "önlenen beklenen gol /90"},
      {"xg per shot 0.12, xa 0.3, pct 40", "şut başına xG 0.12, xA 0.3, % 40"},
      {"In possession: Mezzala (Attack)", "Topa sahipken: Mezzala (Hücum)"},
      {"Distribute To Full-Backs now", "Beklere dağıt now"},
      {"Counter-Press·High Press", "Karşı pres·Önde pres"},
      {"Goalkeeper—Sweeper Keeper", "Kaleci—Libero Kaleci"},
      {"no pen.x", "no pen.x"},
      {"no pen. x", "pen. yok x"},
      {"WHY? PROFILE", "NEDEN? PROFİL"},
      {"Attacking midfield and wide", "Ofansif orta saha ve kanatlar"},
      {"SHORTLIST of 5", "KISA LİSTE of 5"},
      {"COACH'S CALL", "TEKNİK EKİBİN KARARI"},
      {"coach's call", "teknik ekibin kararı"},
      {"Technical Director and technical director", "Teknik direktör (kulüp) ve Teknik direktör (kulüp)"},
      {"İnverted Winger", "İnverted Winger"},
      {"ınverted winger", "ınverted winger"},
      {"save %", "kurtarış %"},
      {"save % ok", "kurtarış % ok"},
      {"Ali Koç (Fenerbahçe) plays Pressing Forward", "Ali Koç (Fenerbahçe) oynuyor Baskı Forveti"},
      {"Çalışkanlık work rate WORK RATE Work Rate", "Çalışkanlık çalışkanlık ÇALIŞKANLIK Çalışkanlık"},
      {"the FULL back", "the TAM back"},
      {"Full", "TAM"},
  };
  // These vectors go to gloss directly, which replaces each key it finds and leaves the rest. That
  // is why mixed results such as "KISA LİSTE of 5" are right here, although translate_phrase would
  // refuse a text covered only in part.
  for (const auto& v : vectors) EXPECT_EQ(gloss(v.en), v.tr) << v.en;
}

TEST_F(TurkishTest, RolesCatalogueReplacesBuiltInNames) {
  // The document mixes two usable rows with two that must be skipped: one with an empty English
  // name and one that is a number instead of an object. A bad row is passed over and does not
  // spoil the others.
  const Json doc = Json::parse(R"({"roles": [{"en": "Poacher", "tr": "Golcü"}, {"en": "", "tr": "x"},
                                             {"en": "New Role", "tr": "Yeni Rol"}, 7]})");
  set_roles_catalogue_for_tests(doc);
  // The find result is dereferenced without a test, so a name that is absent here would crash the
  // run instead of failing one check. Both names come from the document installed just above.
  EXPECT_EQ(*role_names().find("Poacher"), "Golcü");
  EXPECT_EQ(*role_names().find("New Role"), "Yeni Rol");
  // The exact lookup and the glossary must both follow the new names. If either kept a table built
  // before the change, this line or the next would still give the old word.
  EXPECT_EQ(translate_phrase("Poacher"), "Golcü");
  // The lower-case input gets a lower-case result: "Golcü" is stored with a capital and comes out
  // as "golcü".
  EXPECT_EQ(gloss("a poacher"), "a golcü");
  // 723 built-in keys plus one. "New Role" is added, while "Poacher" replaces a key that was there
  // already and does not raise the count.
  EXPECT_EQ(glossary_size(), 724u);
  // This is valid JSON but an array without a "roles" member. It does not leave the previous
  // document in force: the names go back to the built-in ones, which the next line shows with the
  // old word for Poacher.
  set_roles_catalogue_for_tests(Json::parse("[1, 2]"));  // malformed: the built-in names
  EXPECT_EQ(*role_names().find("Poacher"), "Fırsatçı Forvet");
}

TEST_F(TurkishTest, ShippedRolesCatalogueAddsTheGameNames) {
  // Undoes the fixture's choice of built-in names, so this test reads the catalogue that ships
  // with the program.
  reset_roles_catalogue_for_tests();
  // ASSERT stops the test when the name is not found, because the next line dereferences the same
  // lookup. The name must come from the catalogue, since the fixture describes such names as
  // additions to the built-in ones.
  ASSERT_NE(role_names().find("Line-Holding Keeper"), nullptr);
  EXPECT_EQ(*role_names().find("Line-Holding Keeper"), "Çizgi Kalecisi");
  // The same Turkish as in the built-in table, so loading the catalogue must not change this name.
  EXPECT_EQ(*role_names().find("Poacher"), "Fırsatçı Forvet");
  // Just a lower bound, so adding names to the catalogue does not break the test.
  EXPECT_GT(glossary_size(), 649u);
}

// For "tr" the key is looked up among the attribute names. For English, and for a key that no
// table knows, the label is made from the key itself: underscores become spaces, the first letter
// is a capital and the rest is lower case. "made_up_KEY" therefore gives "Made up key", and a new
// attribute shows a readable label before it has a translation.
TEST_F(TurkishTest, AttributeLabel) {
  EXPECT_EQ(attribute_label("first_touch", "tr"), "İlk kontrol");
  EXPECT_EQ(attribute_label("command_of_area", "tr"), "Ceza sahası hakimiyeti");
  EXPECT_EQ(attribute_label("first_touch", "en-GB"), "First touch");
  EXPECT_EQ(attribute_label("made_up_KEY", "tr"), "Made up key");
}

TEST_F(TurkishTest, ConcurrentFirstUse) {
  // Clears what SetUp chose, so the role names have to be set up again and the threads below meet
  // that first use together.
  reset_roles_catalogue_for_tests();
  std::vector<std::thread> threads;
  // Sized before the threads start. Each thread writes one slot of its own and the vector does not
  // grow, so the writes need no lock.
  std::vector<std::string> out(8);
  // The index is captured by value because the loop goes on changing it while the threads run. The
  // output vector is captured by reference and outlives them. The text needs the tables twice,
  // once for the "Review:" frame and once for the phrase after it.
  for (size_t i = 0; i < out.size(); ++i)
    threads.emplace_back([&, i] { out[i] = translate_phrase("Review: Sterile possession"); });
  // All threads are joined before the results are read. Without this the check below would race
  // with the writes, and destroying a thread that can still be joined ends the program.
  for (auto& t : threads) t.join();
  for (const auto& s : out) EXPECT_EQ(s, "Değerlendirme: Verimsiz topa sahip olma");
}

TEST_F(TurkishTest, DeepRecursionStops) {
  std::string text = "x";
  // Each round wraps the text once more, giving 200 nested levels. The part after "now:" is
  // translated as a phrase of its own, so each level costs one more nested call.
  for (int i = 0; i < 200; ++i) text = "(now: " + text + ")";
  const std::string out = translate_phrase(text);
  // Only the two outermost levels are pinned. How deep the translation goes before it stops is
  // left open, so the depth limit can change without touching this test. What matters is that the
  // call returns and that the outer levels are still translated.
  EXPECT_TRUE(out.starts_with("(şu an: (şu an: ")) << out.substr(0, 40);
}

// A match that runs into the engine's limits counts as no match rather than an error.
TEST_F(TurkishTest, EngineLimitIsNoMatch) {
  // A repeated group whose content is itself repeated. A run of 40 letters can be cut into groups
  // in 2^39 ways, and a backtracking engine may try them one after another once the end of the
  // text fails to match.
  const tr_detail::Rule rules[] = {
      {R"(^(\w+\s?)*$)", [](const tr_detail::Groups&, int) -> std::optional<std::string> { return "x"; }}};
  // A rule set with a single rule. The index 0 passed to match below selects that rule.
  const tr_detail::RuleSet set(rules, 1);
  // Shows that the rule works on ordinary text, so the failure in the next line comes from the
  // input and not from a broken pattern.
  EXPECT_TRUE(set.match(0, "abc def").has_value());
  // The "!" rules out a match, which forces the engine through the possible splits until it
  // reaches its limit. The result must be empty and no exception may reach the caller, because
  // translation runs on arbitrary text.
  EXPECT_FALSE(set.match(0, std::string(40, 'a') + "!").has_value());
}

// Every row written here reads as Turkish: only the names and words kept on purpose stay English.
TEST_F(TurkishTest, WrittenRowsAreTranslated) {
  // Words that read the same in both languages. The lookup is case-sensitive, so "Gegenpress" and
  // "GEGENPRESS" both need an entry. A new row whose two columns are equal fails below until it is
  // translated or its English is added here.
  const std::set<std::string_view> kept{"Enganche", "Mezzala", "Regista", "Segundo Volante", "Raumdeuter",
                                        "Trequartista", "Carrilero", "Libero", "Gegenpress", "Tempo", "GEGENPRESS",
                                        "PERF"};
  // Compares just the two columns of each row. A row that was copied and not translated is caught,
  // while a translation that is wrong but different is not.
  for (auto table : {tr_data::ROLES, tr_data::INSTRUCTIONS, tr_data::WORDS, tr_data::METRICS, tr_data::SENTENCES})
    for (const auto& r : table)
      if (!kept.contains(r.en)) {
        EXPECT_NE(r.en, r.tr) << r.en;
      }
}

// The UI catalogue's Turkish agrees with the exact tables wherever it holds the same English text.
TEST_F(TurkishTest, UiCatalogueAgreesWithExactTables) {
  // The exact tables and the interface catalogue can hold the same English text. This test makes
  // sure that a reader does not get two Turkish versions of it, so a wording that occurs in both
  // has to be changed in both.
  const auto catalogue = load_catalogue();
  for (const auto& [id, entry] : catalogue->doc().items()) {
    // Entries without a Turkish string have nothing to compare and are skipped. The type is tested
    // first because asking for a string from another JSON type would throw.
    if (!entry.is_object() || !entry.contains("tr") || !entry["tr"].is_string()) continue;
    // The catalogue's ids are English texts, so they can be looked up directly. Fixed sentences
    // come first and role names second, and a text found in both is held to the fixed sentence.
    const std::string* exact = fixed_sentence(id);
    if (!exact) exact = role_names().find(id);
    // position_name hands back its input when it does not know the text, so a result equal to the
    // id means that it is no position.
    const std::string position = tr_detail::position_name(id);
    // An id that is in none of the three tables is passed over without a message, because this
    // test covers the texts they share and not the whole catalogue.
    if (exact) {
      EXPECT_EQ(entry["tr"].get<std::string>(), *exact) << id;
    } else if (position != id) {
      EXPECT_EQ(entry["tr"].get<std::string>(), position) << id;
    }
  }
}

// The number of a pattern or template together with a text that this row should be the first to
// take. Both tests below use it, each with its own numbering.
struct Shape {
  int number;
  // Given to the matcher exactly as written, so leading spaces and separators count, as in " ·
  // confidence high".
  const char* text;
};

// The pages' own texts, English in and Turkish out.
TEST_F(TurkishTest, PageTexts) {
  // Ordinals depend on what they count: "8th in the league" gives "ligde 8." and "82nd league
  // percentile" gives "ligde 82. yüzdelik". Result letters change one by one, so "3W 7D 11L" is
  // "3G 7B 11M" and "WWWDD" is "GGGBB". Names given by the manager are kept even if they hold
  // known words or punctuation: "Main shape, away" keeps its comma and its "away". "Ali -> Bo"
  // gets a real arrow. In the succession and injury lists, the note in brackets is translated
  // while the name before it is kept.
  const Case cases[] = {
      // labels and headings (set in capitals by the page's style)
      {"Month by month", "Ay ay"},
      {"Spending", "Gider"},
      {"Bank balance", "Kasa bakiyesi"},
      {"Contract warning (Contract expires within the configured warning window.)",
       "Sözleşme uyarısı (sözleşme, ayarlanan uyarı süresi içinde bitiyor.)"},
      {"Squad strength", "Kadro gücü"},
      {"League points", "Lig puanı"},
      {"W", "G"},
      // diagnostics
      {"Data status summary:", "Veri durumu özeti:"},
      {"7 of 85 labels from game text", "85 etiketin 7 tanesi oyun metninden"},
      // the tactic builder
      {"Play 4-3-1-2 Diamond with a Balanced mentality and change 3 team instructions (below).",
       "4-3-1-2 Elmas dizilişini dengeli mentaliteyle oyna ve 3 takım talimatını değiştir (aşağıda)."},
      {"In FM27 pick the Vertical Tiki-Taka style, then make this change:",
       "FM27'de Dikine Tiki-Taka stilini seç, ardından şu değişikliği yap:"},
      {"In FM27 pick the Wing Play style, then make these 2 changes:",
       "FM27'de Kanat oyunu stilini seç, ardından şu 2 değişikliği yap:"},
      {"In FM27 pick the Route One style, then make no changes.", "FM27'de Uzun top stilini seç, başka değişiklik yapma."},
      {"your XI is short of back line: acceleration 12 (yours 11.8)",
       "ilk 11'inde eksik: savunma hattı: hızlanma 12 (seninki 11.8)"},
      {"front three stamina 13.3 (needs 13), work rate 13.0 (needs 13); central midfield stamina 14.0 (needs 12)",
       "ön üçlü: dayanıklılık 13.3 (gereken 13), çalışkanlık 13.0 (gereken 13); merkez orta saha: dayanıklılık 14.0 "
       "(gereken 12)"},
      {"your XI is short of enough full-backs to judge", "ilk 11'inde eksik: bekler: değerlendirmek için yeterli oyuncu yok"},
      {"Styles checked against your players: Control Possession 100%, Route One 33%.",
       "Oyuncularına göre denenen stiller: Kontrollü topa sahip olma %100, Uzun top %33."},
      {"part of the Wing Play style", "Kanat oyunu stilinin parçası"},
      {"Counter-Press: Yes", "Karşı pres: Evet"},
      // ORREL, KESTRY, seasons, opponent
      {"€60K/wk", "60 bin €/hafta"},
      // A successor planned on condition of a renewal, and a chart that shows only the soonest of a count.
      {"(if renewed)", "(sözleşmesi yenilenirse)"},
      {"Succession for Ana: Bo (if renewed), Cem", "Ana için halefler: Bo (sözleşmesi yenilenirse), Cem"},
      {"the 10 soonest of 20", "toplam 20 içinden en yakın 10 tanesi"},
      {"€1.2M", "1.2 milyon €"},
      {"Need: Right-back backup. First option: Koray Baytürk (Stade Escillac AC)",
       "İhtiyaç: Sağ bek yedeği. İlk seçenek: Koray Baytürk (Stade Escillac AC)"},
      // ORREL's needs by position and kind, on every page that lists them.
      {"Main squad need: Goalkeeper successor. See the options in KESTRY.",
       "Ana kadro ihtiyacı: Kaleci halefi. Seçenekler KESTRY'de."},
      {"Right attacking midfield successor", "Sağ kanat halefi"},
      {"Requests sent to KESTRY: 2 (Right-back backup, Left-back successor); KESTRY answers them later in this analysis "
       "(KESTRY page)",
       "KESTRY'ye gönderilen istek: 2 (Sağ bek yedeği, Sol bek halefi); KESTRY bunları bu analizin ilerleyen adımında "
       "yanıtlıyor (KESTRY sayfası)"},
      {"ORREL need 3 of 5: Right-back successor", "ORREL ihtiyacı 3/5: Sağ bek halefi"},
      {"21 played · 3W 7D 11L · 20–41 · 16 pts", "21 maç · 3G 7B 11M · 20–41 · 16 puan"},
      {"Recorded on 2026-06-20", "2026-06-20 tarihinde kaydedildi"},
      {"Corners: Mixed delivery; near post for the best Aerial Threat",
       "Korner: Karışık orta; en iyi hava tehdidi için ön direk"},
      // VANTOR: positions by name, words for arrows, percentiles with their ordinal
      {"Left-back (Nico Varga): out-of-possession role from Holding Full-Back to Pressing Full-Back",
       "Sol bek (Nico Varga): topsuzken rolü Dengeleyen Bek yerine Baskı Yapan Bek"},
      {"0 points from the last 3 league matches, expected 5.66; areas from worst: defence, attack, ball security. Least "
       "working: defence; change role: Left-back (Nico Varga): out-of-possession role from Holding Full-Back to Pressing "
       "Full-Back.",
       "Son 3 lig maçında 0 puan, beklenen 5.66; en kötüden iyiye alanlar: savunma, hücum, top güvenliği. En az işleyen: "
       "savunma; değiştir: Sol bek (Nico Varga): topsuzken rolü Dengeleyen Bek yerine Baskı Yapan Bek."},
      {"1 point from the last 3 league matches, expected 5.66; no area works worst in the recorded matches, so the call "
       "names none. No small tweak is supported by the squad.",
       "Son 3 lig maçında 1 puan, beklenen 5.66; kayıtlı maçlarda kötü işleyen bir alan yok, bu yüzden karar hiçbirini "
       "adlandırmıyor. Kadro küçük bir ayarı da desteklemiyor."},
      {"1 point from the last 3 league matches, expected 5.66; no area works worst in the recorded matches, so the call "
       "names none. Optional small tweak in line with the FM meta and the squad: Right attacking midfield: Ali -> Bo.",
       "Son 3 lig maçında 1 puan, beklenen 5.66; kayıtlı maçlarda kötü işleyen bir alan yok, bu yüzden karar hiçbirini "
       "adlandırmıyor. FM metasına ve kadroya uygun, isteğe bağlı küçük ayar: Sağ kanat: Ali → Bo."},
      {"Left-back (Nico Varga): out-of-possession role from Holding Full-Back to Pressing Full-Back — points per "
       "match up, goals against per match down",
       "Sol bek (Nico Varga): topsuzken rolü Dengeleyen Bek yerine Baskı Yapan Bek — maç başına puan artar, maç başına "
       "yenilen gol azalır"},
      {"goals minus xG: WEAKNESS · 8th percentile", "gol eksi xG: ZAYIFLIK · 8. yüzdelik"},
      {"cross completion %: not significant · 69th percentile", "orta isabeti %: anlamlı değil · 69. yüzdelik"},
      {"Role outputs at the 26th league percentile among 18 peers",
       "Rol çıktıları 18 benzer oyuncu arasında ligde 26. yüzdelik düzeyinde"},
      {"Ali: Shoot More Often Not visible (shots per 90, 17th league percentile)",
       "Ali: Daha sık şut çek görünmüyor (şut /90, ligde 17. yüzdelik)"},
      {"Ali (on loan at Garbach Town, injured until 2027-02-04): Shoot More Often Not visible (shots per 90, 17th "
       "league percentile); Bo (injured until 2027-02-26): Shoot More Often Not visible (shots per 90, league percentile unavailable)",
       "Ali (Garbach Town takımında kiralık, 2027-02-04 tarihine kadar sakat): Daha sık şut çek görünmüyor (şut /90, ligde "
       "17. yüzdelik); Bo (2027-02-26 tarihine kadar sakat): Daha sık şut çek görünmüyor (şut /90, lig yüzdeliği yok)"},
      {"Track record: 1 change waiting for 3 matches.", "Geçmiş: 1 değişiklik 3 maçı bekliyor."},
      {"Overall level: requires review · 21 match sample", "Genel seviye: gözden geçirilmeli · 21 maçlık örneklem"},
      // ORREL's weekly report, depth chart and handoffs: the sentences between names and their status marks
      {"thin cover, relies on one player; best backup Nico Varga",
       "yedek az, tek oyuncuya bağlı; en iyi yedek Nico Varga"},
      {"starter's contract ends soon", "ilk 11 oyuncusunun sözleşmesi yakında bitiyor"},
      {"): starter is ageing", "): ilk 11 oyuncusu yaşlanıyor"},
      {"(Let run)", "(Sürdür)"},
      {": No sufficiently close second option backs the starter. ",
       ": İlk 11 oyuncusunun arkasında ona yeterince yakın ikinci bir seçenek yok. "},
      {"(unknown words stay)", "(unknown words stay)"},
      {"on loan at Garbach Town", "Garbach Town takımında kiralık"},
      {"on loan at Garbach Town, injured until 2027-02-04", "Garbach Town takımında kiralık, 2027-02-04 tarihine kadar sakat"},
      {"26 · contract 5m", "26 · sözleşme 5 ay"},
      {"26 · loan · contract 17m", "26 · kiralık · sözleşme 17 ay"},
      {"for Ali · contract 5m", "Ali için · sözleşme 5 ay"},
      {"Formation framework: 4-3-1-2 Diamond", "Diziliş çerçevesi: 4-3-1-2 Elmas"},
      // the saved tactics keep the names the manager gave them, a comma and "away" in one of them included
      {"Inferred from the starters' match positions. Analysed: Main 4-3-3 — most-played shape; several stored copies "
       "share it and the save does not say which one was used. Last 5 matches: Main 4-3-3 / Main shape, away.",
       "İlk 11'in maçtaki mevkilerinden çıkarıldı. Analiz edilen: Main 4-3-3 — en çok oynanan diziliş; birkaç kayıtlı "
       "kopya bunu paylaşıyor ve kayıt hangisinin kullanıldığını söylemiyor. Son 5 maç: Main 4-3-3 / Main shape, away."},
      // ordinals and percentiles: a percentile is labelled as one, with the Turkish ordinal
      {"82nd", "82."},
      {"16th · 16 pts · home", "16. · 16 puan · iç saha"},
      {"8th in the league · last 5: WWWDD", "ligde 8. · son 5: GGGBB"},
      {"Coaching attribute scores are unavailable because the 26-value raw staff block is unverified.",
       "26 değerlik ham personel bloğu doğrulanmadığı için antrenörlük özellik puanları yok."},
      {"job title not recorded", "görev unvanı kaydedilmemiş"},
      {"(70th percentile)", "(70. yüzdelik)"},
      {"(81st percentile of the league)", "(ligde 81. yüzdelik)"},
      {"pace 82nd league percentile; stamina 40th league percentile", "hız: ligde 82. yüzdelik; dayanıklılık: ligde 40. yüzdelik"},
      {"Role outputs at league percentile 41 among 18 peers", "Rol çıktıları: ligde 41. yüzdelik (aynı mevkideki 18 oyuncu arasında)"},
      {"· tackle win % 10th percentile, aerial win % 20th percentile, pace",
       "· top kapma başarısı % (10. yüzdelik), hava topu başarısı % (20. yüzdelik), hız"},
      {"none below the 30th percentile", "30. yüzdeliğin altında yok"},
      {"possession won per match: NEUTRAL · 31st percentile", "top kazanma /maç: NÖTR · 31. yüzdelik"},
      {"goals allowed by our goalkeepers per match: WEAKNESS · 92nd percentile",
       "kalecilerimizin yediği gol /maç: ZAYIFLIK · 92. yüzdelik"},
      {"goals scored by our players per match: not significant · 17th percentile",
       "oyuncularımızın attığı gol /maç: anlamlı değil · 17. yüzdelik"},
      // The gate table's states, in the summary card's words.
      {"Within normal variance · provisional: reputation unconfirmed", "Normal dalgalanma içinde · geçici: itibar doğrulanmadı"},
      {"Working · provisional: reputation unconfirmed", "İşliyor · geçici: itibar doğrulanmadı"},
      {"Problem · provisional: reputation unconfirmed", "Sorun · geçici: itibar doğrulanmadı"},
      {"Working (style only)", "İşliyor (yalnızca oyun tarzı)"},
      {"Not enough data · provisional: reputation unconfirmed", "Yeterli veri yok · geçici: itibar doğrulanmadı"},
      {"output percentile 62nd among 18 league peers; attribute percentile unavailable",
       "ligde aynı mevkideki 18 oyuncu arasında çıktıda 62. yüzdelik; özelliklerde yüzdelik yok"},
      {"Role metrics: tackles per 90, save ratio. All values experimental internal.",
       "Rol metrikleri: top kapma (90 dakikada), kurtarış oranı. Tüm değerler deneysel ve iç kullanım içindir."},
      {"Vertical Tiki-Taka uses Higher; your XI is short of back line: acceleration 12 (yours 11.8)",
       "Dikine Tiki-Taka stilinde bu ayar Daha yüksek; ilk 11'inde eksik: savunma hattı: hızlanma 12 (seninki 11.8)"},
      // words a Turkish page held in English: each whole, its dates and its parts in Turkish
      {"VS", "–"},
      {"Last 3 league matches", "Son 3 lig maçı"},
      {"Last league match", "Son lig maçı"},
      {"Contract ending", "Sözleşmesi bitiyor"},
      {"Renew now or he leaves free on 30 Jun 2027.", "Şimdi yenile, yoksa 30 Haz 2027 tarihinde bedelsiz ayrılır."},
      {"On loan at Garbach Town until 2027-05-31: ours, playing elsewhere; his loan minutes are unknown, so no recall is "
       "judged. Renew now or he leaves free on 30 Jun 2027.",
       "Garbach Town takımında 2027-05-31 tarihine kadar kiralık: bizim oyuncumuz, başka kulüpte oynuyor; kiralık dakikaları "
       "bilinmediği için geri çağırma değerlendirilmedi. Şimdi yenile, yoksa 30 Haz 2027 tarihinde bedelsiz ayrılır."},
      {"Ours, playing elsewhere; his loan minutes are unknown, so no recall is judged. Renew now or he leaves free on 30 "
       "Jun 2027.",
       "Bizim oyuncumuz, başka kulüpte oynuyor; kiralık dakikaları bilinmediği için geri çağırma değerlendirilmedi. Şimdi "
       "yenile, yoksa 30 Haz 2027 tarihinde bedelsiz ayrılır."},
      {"Keep: a successor to Ali Kaya at Centre-back in ORREL's succession plan; not in the best two XIs, but no sale "
       "or loan to free wages.",
       "Tut: ORREL'in halef planında Stoper mevkiinde Ali Kaya için halef; ilk iki 11'de değil, ama maaş yükü için satış "
       "ya da kiralık yok."},
      {"On loan at Garbach Town until his contract ends on 31 Jan 2027: he does not come back unless he is renewed now.",
       "Garbach Town takımında sözleşmesinin bittiği 31 Oca 2027 tarihine kadar kiralık: şimdi yenilenmezse geri dönmez."},
      {"On loan at Garbach Town until his contract ends on 31 Jan 2027",
       "Garbach Town takımında sözleşmesinin bittiği 31 Oca 2027 tarihine kadar kiralık"},
      {"He does not come back unless he is renewed now.", "Şimdi yenilenmezse geri dönmez."},
      {"Ours, playing elsewhere; no recall advised. Renew now or he leaves free on 30 Jun 2027.",
       "Bizim oyuncumuz, başka kulüpte oynuyor; geri çağırma önerilmiyor. Şimdi yenile, yoksa 30 Haz 2027 tarihinde "
       "bedelsiz ayrılır."},
      {"contract ends 2027-06-30: renew now or he leaves free on 31 Jan 2027",
       "sözleşmesi 2027-06-30 tarihinde bitiyor: şimdi yenile, yoksa 31 Oca 2027 tarihinde bedelsiz ayrılır"},
      {"plays now: Ali Kaya, started 5 league matches at left-back",
       "şimdi oynayan: Ali Kaya, bu sezon Sol bek mevkiinde 5 lig maçında ilk 11'de başladı"},
      {"Development option · 4-3-1-2 Diamond · Mentality Balanced", "Gelişim seçeneği · 4-3-1-2 Elmas · Mentalite: Dengeli"},
      {"4-3-3 Flat", "4-3-3 Düz"},
      {"Corners: Inswinging corners at the far post; our Aerial Threats attack the box",
       "Korner: Kaleye dönen kornerler arka direğe; hava tehditlerimiz ceza sahasına dalsın"},
      {"Aerial matchup: our aerial edge at set pieces (heading and jumping reach: ours 13.27, theirs 12.27)",
       "Hava topu eşleşmesi: duran toplarda hava üstünlüğümüz var (kafa ve zıplama: bizim 13.27, onların 12.27)"},
      {"ORREL brief: Goalkeeper", "ORREL talebi: Kaleci"},
      {"ORREL brief: Right-back · Wing-Back", "ORREL talebi: Sağ bek · Kanat Bek"},
      {"Open the player search for this position.", "Bu mevki için oyuncu aramasını aç."},
      {"green = fits your budget · amber = tight · red = over budget · grey = budget unknown",
       "yeşil = bütçene uyuyor · sarı = sınırda · kırmızı = bütçenin üstünde · gri = bütçe bilinmiyor"},
      {"no finding", "bulgu yok"},
      {"goals conceded compared with xG (z-score)", "yenilen gollerin xG'ye göre sapması (z puanı)"},
      {"First-team headcount is above the A-list limit.", "A takımdaki oyuncu sayısı A listesi sınırının üstünde."},
      {"The first team has 28 players; the limit is 25.", "A takımda 28 oyuncu var; sınır 25."},
      {"The starter's loan to us ends soon.", "İlk 11 oyuncusunun bize kiralık süresi yakında bitiyor."},
      {"Defence is a real problem; strongest attribute evidence: position (Left-back: from Ali Kaya to Can Er (moves "
       "from centre-back)).",
       "Savunma gerçek bir sorun; en güçlü özellik kanıtı: mevki (Sol bek: Ali Kaya yerine Can Er (stoper mevkiinden kayıyor))."},
      {"Over the season, defence is a real problem; strongest attribute evidence: position (Left-back: from Ali Kaya to "
       "Can Er (moves from centre-back)).",
       "Sezon genelinde savunma gerçek bir sorun; en güçlü özellik kanıtı: mevki (Sol bek: Ali Kaya yerine Can Er (stoper "
       "mevkiinden kayıyor))."},
      {"Over the season, defence is a real problem; strongest attribute evidence: position (Ali Kaya's fit 59.2 against "
       "Can Er's 69.8).",
       "Sezon genelinde savunma gerçek bir sorun; en güçlü özellik kanıtı: mevki (Ali Kaya uyumu 59.2, Can Er uyumu 69.8)."},
      {"Succession for Ali Kaya: no internal successor", "Ali Kaya için halefler: kulüp içinde halef yok"},
      {"starter's contract ends soon: The starter's contract ends on 2027-06-30, within 12 months.",
       "ilk 11 oyuncusunun sözleşmesi yakında bitiyor: İlk 11 oyuncusunun sözleşmesi 2027-06-30 tarihinde, 12 ay içinde "
       "bitiyor."},
      {"Defence: tackles 57 percentile points below the expected level (warning at 48 percentile points below the "
       "expected level)",
       "Savunma: top kapma beklenen seviyenin 57 yüzdelik puan altında (uyarı sınırı: beklenen seviyenin 48 yüzdelik "
       "puan altında)"},
  };
  // The rows are complete page texts, so a longer one can fail because a fragment inside it was
  // reworded. Looking for that fragment's own row in this table is the quickest way to find the
  // cause.
  for (const auto& c : cases) EXPECT_EQ(translate_phrase(c.en), c.tr) << c.en;
  // Headings set in capitals are Turkish words, so Turkish capitals read right.
  for (const auto& r : tr_data::PAGE_TEXTS)
    if (r.en == tr_upper(r.en) && r.en.size() > 3) {
      // Reached when the English has no lower-case letter and is longer than 3 bytes, which leaves
      // out short forms such as "VS" and "W". The Turkish must then equal its own Turkish
      // capitals, so a single lower-case letter left in a heading fails.
      EXPECT_EQ(r.tr, tr_upper(r.tr)) << r.en;
    }
}

// For each pattern a text that it, and no earlier row, translates.
TEST_F(TurkishTest, EveryPatternTakesItsText) {
  // Each number stands once, in rising order. Several texts are close relatives, such as 22 and
  // 23, which differ by a leading "Keep: ". The matcher reports the first row that fits, so a
  // pattern that is made wider can take the text of a later one. The number returned here then
  // changes, although the translation may still look right.
  const Shape shapes[] = {
      {1, "Try one change before the next match: Insufficient data"},
      {2, "1 contract ends within a year: X. Renew or sell."},
      {3, "Main squad need: Striker. See the options in KESTRY."},
      {4, "Ali is out until 12 Oct."},
      {5, "3. · 40 pts · home"},
      {6, "away"},
      {7, "12 Oct · home"},
      {8, "Kadıköy · 12 Oct 2027"},
      {9, "12 apps · 900 min"},
      {10, "back 3 Nov"},
      {11, "injured"},
      {12, "Defence · 4 in the best XI"},
      {13, "First team (25)"},
      {14, "Loaned out (4)"},
      {15, "Click a player for Tamsel FM's view. Red contract = ends within a year. Starter / first cover come from "
           "the best XI for your squad."},
      {16, "7 · First cover"},
      {17, "1. in the league · last 3: WWW"},
      {18, "You top the league on goal difference, level on points with Ankara FK."},
      {19, "You lead the league, 1 point clear of Ankara FK."},
      {20, "4. place, 6 points behind Ankara FK."},
      {21, "crosses 9 (top 5%) per match"},
      {22, "Keep: a key starter with no like-for-like backup."},
      {23, "A key starter with no like-for-like backup."},
      {24, "Keep. If a big bid comes, Ali can step in."},
      {25, "If a big bid comes, Ali can step in."},
      {26, "Keep: he starts."},
      {27, "He starts."},
      {28, "Keep: first cover for Ali at Striker; sell only after signing a replacement."},
      {29, "First cover for Ali at Left-back; sell only after signing a replacement."},
      {30, "Squad player: keep as cover, or sell for a fair fee."},
      {31, "Keep as cover, or sell for a fair fee."},
      {32, "Not in the best two XIs yet: loan him out to play."},
      {33, "Loan him out to play."},
      {34, "Not in the best two XIs: sell or loan him to free wages."},
      {35, "Sell or loan him to free wages."},
      {36, "Squad player"},
      {37, "Backup · Striker"},
      {38, "If a bid comes: Do not accept less than €2.5M."},
      {39, "If a bid comes: Accept offers from €4M."},
      {40, "contract ends 30.06.2027: renew or sell this season"},
      {41, "injured, expected back 14.02.2027"},
      {42, "Would start for you at Striker, ahead of Ali."},
      {43, "Would start for you at Striker: nobody plays there now."},
      {44, "Rotation option at Striker, close to Ali."},
      {45, "Only depth at Striker: Ali stays first choice."},
      {46, "Chance to sign: Stretch"},
      {47, "Unrealistic"},
      {48, "← Find players"},
      {49, "Change for this match"},
      {50, "Striker: Ali -> Veli"},
      {51, "0-100 against players in the same position in your leagues · attributes + this season"},
      {52, "Attributes are shown for players in your squad; for others, see their best roles."},
      {53, "Ali · Would start (empty position)"},
      {54, "on loan at Ankara FK"},
      {55, "45% of the wage budget used"},
      {56, "You can add about €20K a week in wages."},
      {57, "May 2027 · from your save, in euros."},
      {58, "December 2026"},
      {59, "VANTOR needs a few league matches with this tactic."},
  };
  // Stops the test if the list no longer has 59 rows, so a text that was dropped does not go
  // unnoticed. A new pattern needs a new row here and a new count.
  ASSERT_EQ(std::size(shapes), 59u);
  for (const auto& s : shapes) {
    // Checks which row takes the text, not just that some row does. A 0 would mean that no pattern
    // matched.
    EXPECT_EQ(matching_pattern(s.text), s.number) << s.text;
    // These two numbers are checked for the match alone, since their text may come back unchanged.
    // The first table of this file expects that of "7.5 · Starter", which has the same shape as
    // the text for 16.
    if (s.number != 16 && s.number != 21) {
      // A pattern can match and still hand back the English, for instance when a part inside it is
      // unknown. This catches such rows for the other numbers.
      EXPECT_NE(translate_phrase(s.text), s.text) << s.text;
    }
  }
}

// For each template a text that it, and no earlier row, translates (123's texts go to 26 first).
TEST_F(TurkishTest, EveryTemplateTakesItsText) {
  // Many texts begin or end in the middle of a sentence, such as "; Insufficient data", "points
  // (expected points), so results are" or ". Ours: 4-3-3 out of possession.". The pieces are
  // matched as they are, so a template must not insist on a capital or a full stop. Some numbers
  // appear more than once to cover a template's optional parts: 235 takes the text with either
  // opening and without one, and 132 takes a figure below the expected level and one exactly at
  // it.
  const Shape shapes[] = {
      {1, "4 points from the last 5 league matches, expected 7.5; areas from worst: Attack. Least working: Poacher; "
          "change role: Winger."},
      {2, "4 points from the last 5 league matches, expected 7.5; areas from worst: Attack"},
      {3, "4 league yellow cards: one booking from a suspension (check this competition's limits in FM)"},
      {4, "Player instruction for Ali: Tackling - Ease Off Tackles"},
      {5, "Inswinging corners at the far post; our Aerial Threats attack the box"},
      {6, "Review box protection against the evidenced direct profile; keep the current setup unless the match "
          "confirms the mechanism."},
      {7, "finding ball_loss combined with opponent high press evidence."},
      {8, " · confidence high"},
      {9, "Ball loss · confidence low"},
      {10, "after 3 league matches: keep if the points reach the expectation (4.5 per 3); otherwise revert (back to "
           "Winger) and VANTOR tries the next option"},
      {11, "Review: Ball loss"},
      {12, "Ali back in slot 4"},
      {13, "Winger outputs at or above the same-position league median (crosses)"},
      {14, "output percentile 62 among 18 league peers; attribute percentile 71"},
      {15, "no clear aerial difference (ours 11.2 vs 11.0; proxy)"},
      {16, "Finishing + saves index (PDO): 1042 (1000 is normal): finishing and goalkeeping are running hot; that "
           "rarely lasts."},
      {17, "against the play. Insufficient data"},
      {18, "Starter is 33 — ageing risk"},
      {19, "· Starter is 33 — ageing risk"},
      {20, "Playing style: Tiki-Taka"},
      {21, "— no strong preference: a solid, balanced base your squad can carry."},
      {22, "None of the FM27 styles Tamsel FM can read fits this squad yet (share of each style's settings your XI can "
           "carry: Gegenpress 40%). In FM27 start with no style and set the team instructions in bold below."},
      {23, "40 candidates read · 12 ranked · 2 at the managed club · 3 left out because they hold a more senior job (a "
           "club manager does not become a coach)"},
      {24, "Their shape: 4-4-2 from 6 recorded matches · derived · 1 position not decoded"},
      {25, ". Ours: 4-3-3 out of possession."},
      {26, "Pace 14 (expected above median)"},
      {27, ". Tamsel FM only reads saves and changed nothing. Pick another save below, or save again in FM and press "
           "Reload save. x"},
      {28, "Save: career.fm · change"},
      {29, "No FM27 save was found in C:\\Games."},
      {30, "visible attributes of players with 450+ minutes; category attribute lists are football principle (FM27 "
           "ranks its categories by attributes it does not publish)"},
      {31, "Target Forward entered role tag"},
      {32, "—: Ball loss · evidence:"},
      {33, "—: Ball loss"},
      {34, "Symptom gap/value or calibrated threshold and fallback are unavailable for: shots"},
      {35, "Ball loss: — · shots"},
      {36, "Striker · Loan end dates are unavailable; each row assumes return at season end."},
      {37, "9 coaches across all its teams (the first-team template has 6 coaching places plus a set-piece coach)."},
      {38, "coaches across all its teams (the first-team template has 6 coaching places plus a set-piece coach)."},
      {39, "12 staff · Coach · Scout"},
      {40, "No ranked candidates: Staff fit unavailable: staff attributes have not been mapped to eligible decoded "
           "fields."},
      {41, "staff attribute Tactical not decoded"},
      {42, "Coach — assignment template; coaching score unavailable"},
      {43, "Coach: assignment template; coaching score unavailable"},
      {44, "27 players in the squad"},
      {45, "Squad health: 3 gaps"},
      {46, ": thin cover, relies on one player; best backup Ali"},
      {47, ": starter is ageing"},
      {48, "· No close backup for the starter"},
      {49, "for Ali · contract 6m"},
      {50, "3 · loan"},
      {51, "Ali; minutes: unknown · rating: 6.8"},
      {52, "Snapshot: Ball loss"},
      {53, "More detail (3 sections)"},
      {54, "Tactic status: WORKING · Role fit: "},
      {55, "Current: 4-3-3 · Balanced"},
      {56, "Your players for each position, best first; bars. Colour = squad risk at the position. Insufficient data"},
      {57, "Play 4-4-2 with a Cautious mentality and change 1 team instruction (below)."},
      {58, "Mentality Cautious: your XI is not yet quick or fit enough for a high press or a high line, so a cautious "
           "mentality keeps the team compact."},
      {59, "4-3-3 · Mentality: Positive"},
      {60, "14.01.2027 · away · league position 3"},
      {61, "Their shape: 4-4-2 from 6 recorded matches · uncertain · 2 positions not decoded. Ours: 4-3-3 out of "
           "possession."},
      {62, "(now: Winger)"},
      {63, "· their main scoring threat (9 league goals)"},
      {64, "They lose the ball a lot, but our front five lacks the work rate / stamina for a high press (work rate 11, "
           "stamina 12, need 14); no High Press is suggested."},
      {65, "above 75% of the league"},
      {66, "pace 82th league percentile; stamina 40th league percentile"},
      {67, "Next opponent: Ankara FK"},
      {68, "Crossing free kicks 2 (B): Ali, Veli"},
      {69, "(higher attribute: Heading 15)"},
      {70, "Box Threats: Ali, Veli"},
      {71, "Ali (3.2, 64% won) and more"},
      {72, "Corners: Ali (Free Kick Taking 15)"},
      {73, "12 players found"},
      {74, "contract search: every player in the save with attributes, rated on attributes"},
      {75, "ST · Poacher. ● marks the best value in a row; each row says when lower is better. Values come from the "
           "same search as the results table."},
      {76, "how well the attributes fit Poacher"},
      {77, "instead of Ali"},
      {78, "Attributes for Poacher (1-20)"},
      {79, "2 of the chosen players are not in this search any more (filters or a newer analysis)."},
      {80, "This save has league tables for 3 of the top 5 leagues, so first-team players at 40 clubs without a league "
           "table are searched too; moves above your club's level are still hidden."},
      {81, "This save has league tables for 3 leagues, so first-team players at 40 clubs without a league table are "
           "searched too; moves above your club's level are still hidden."},
      {82, "2 areas on watch"},
      {83, "loan returns crowd the position: Striker"},
      {84, "Line-up: Ali plays instead of Veli"},
      {85, "Position: Striker (ST)"},
      {86, "In FM, set: Winger"},
      {87, "Why: Attack is your weakest area in the last 3 league matches."},
      {88, "Ali fits this slot better: 14.2 vs 12.9."},
      {89, "This is a trial: 4 pts from the last 3 league matches, expected 5.1."},
      {90, "Check after 3 league matches: keep it if you reach 4.5 points; otherwise undo it (back to Winger)."},
      {91, "Check after 3 league matches: keep it if you reach 4.5 points; otherwise undo it."},
      {92, "Role: Ali plays as Inverted Winger instead of Winger"},
      {93, "Position: Striker (ST), role out of possession"},
      {94, "Ali's attributes fit Inverted Winger better: 14.2 vs 12.9."},
      {95, "Ali moves over from Left-back."},
      {96, "In FM, change Mentality: Balanced to Positive"},
      {97, "Role outputs at league percentile 41 among 18 peers"},
      {98, "Weakest outputs: shots, crosses"},
      {99, "Next step: Monitor; look again after a few matches."},
      {100, "Ali · On target against"},
      {101, "Change 1 thing · area: Attack"},
      {102, "40 pts"},
      {103, "expected 1.8"},
      {104, "Last 5 league matches, newest first: LLDWW · 7 points (expected 8.1)"},
      {105, "Attack shows an early warning in the last 3 matches (shots) and the squad attributes explain it; small "
            "reversible trial: Winger."},
      {106, "Attack shows an early warning in the last 3 matches (shots)"},
      {107, "Review: after 5 matches: keep if shots are no longer beyond the league cut in >= 3 of the 5; otherwise "
            "revert to the previous setting"},
      {108, "Track record: 2 change(s) waiting for 3 matches, 1 not applied in the game."},
      {109, "Ali (Winger, stamina 11): plan this substitution around 60-70 minutes (FM27 late fade)"},
      {110, "(position, Striker)"},
      {111, "Current season from 2026-08-01 (save fixture calendar): 19 league matches analysed."},
      {112, "Opponent Data Centre · last 5 / last 10"},
      {113, "Inferred from the starters' match positions. Analysed: 4-4-2 — most-played shape. Last 5 matches: 4-4-2, "
            "4-3-3."},
      {114, "Current tactic role names · Winger"},
      {115, "4-3-3 · Not declared yet"},
      {116, "Ali · Winger · In possession · Poacher / Winger"},
      {117, "Expectation/compliance: verified · Execution: unknown · Tactical value: "},
      {118, "Finding: the player suits the role but falls short in it · Recommendation: Winger · Expected: 4 · Observed: 2"},
      {119, "Overall level: no structural problem · 12 match sample"},
      {120, "shots against per match: 1 percentile point below the expected level (warning at 10 percentile points below "
            "the expected level), reliability 0.8"},
      {121, "Change plan · NO CHANGE"},
      {122, "Results are on track: no real problem area and no early warning. Optional small tweak in line with the FM "
            "meta and the squad: Winger."},
      {124, "; Insufficient data"},
      {125, "points. The chances created and allowed were worth about"},
      {126, "points (expected points), so results are"},
      {127, "against the play. Results are somewhat better than the play: expect some regression."},
      {128, "After"},
      {129, "matches:"},
      {130, "This week's call uses the last three matches: see"},
      {131, "Expected level from: squad quality rank 3"},
      {132, "Attack: shots 12 percentile points below the expected level (warning at 5 percentile points below the "
            "expected level)"},
      {132, "Defence: tackles at the expected level (warning at 1 percentile point below the expected level)"},
      {133, "ST Poacher, UNKNOWN"},
      {134, "Find players for ST · Poacher"},
      {135, "Role attribute score 71.5"},
      {136, "TEAM GATE · 5 LEAGUE MATCHES"},
      {137, "Too few players at this position in the league to compare yet (4 of 10 needed)."},
      {138, "Need: Striker backup. No shortlist for this need yet. Search Poacher in KESTRY."},
      {139, "My tactic: 4-3-3"},
      {140, "Statistic: shots"},
      {141, "Poacher ★"},
      {142, "shots /90"},
      {143, "League goals: 12"},
      {144, "Early season: only 4 players at ST have 450+ minutes in these leagues. Every player in the selected leagues "
            "is included, also those who have not played yet; the performance score appears once players have enough "
            "minutes this season."},
      {145, "40 candidates · 3 hidden (out of reach for your club) · 2 unlikely moves hidden (tick \"Show unlikely "
            "moves too\" to see them) · 5 filtered out · 20 with enough minutes to compare · ST"},
      {146, "40 candidates · 3 hidden (out of reach for your club) · 5 filtered out · 20 with enough minutes to compare "
            "· ST"},
      {147, "Current squad at ST for Poacher: Ali 71. Transfer budget €5M, wage budget remaining €20K/week (save, "
            "14.01.2027)."},
      {148, "Best XI for 4-3-3: total quality 812.5 (11/11 slots filled). XI gain = how much the whole XI improves "
            "with the candidate, including players moving to other slots."},
      {149, "Upgrade position: only candidates above Ali (71.2) · 12 left out by this mode"},
      {150, "ATTRIBUTE SCORE · Poacher"},
      {151, "Core 75% · Supporting 25% · Poacher · role attribute profile v1"},
      {152, "Percentile among 18 peers at this position · small sample (450 min)"},
      {153, "WHY? · pace"},
      {154, "PROFILE · Ali"},
      {155, "Player Quality = 71.5"},
      {156, "vs Ali: +2.5"},
      {157, "Best XI gain +3.1 · plays ST Poacher instead of Ali"},
      {158, "€12K/wk · Realistic"},
      {159, "Player Quality = (Attribute Score + Performance Score) / 2. Insufficient data"},
      {160, "More: player profile, similar players, sell-high review, full shortlist (12 players)"},
      {161, "STAFF FIT · Coach"},
      {162, "ROLE · Winger"},
      {163, "Insufficient data; Ball loss"},
      {164, "Tamsel FM keeps a record of every season of your career. More text."},
      {214, "Not in the best two XIs: sell him to free wages, not loan him (from 24 a loan rarely changes a player's pathway)."},
      {214, "Sell him to free wages, not loan him (from 24 a loan rarely changes a player's pathway)."},
      {216, "A successor to Ali at Centre-back in ORREL's succession plan; not in the best two XIs, but no sale or loan "
            "to free wages."},
      {217, "He does not come back unless he is renewed now."},
      {222, "63 percentile points below the expected level"},
      {223, "slot fit 88"},
      {224, "Al's fit 59.2 against Bo's 69.8"},
      {225, "Al's fit 63 as Wing-Back, 70.2 as Inverted Wing-Back"},
      {226, "squad fit 61.5 in the current shape, 66 in the new one"},
      {227, "starter is ageing: The starter is 32; decline becomes a risk from 31."},
      {228, "431 minutes; at least 450 needed"},
      {229, "12 same-position league peers; at least 15 needed"},
      {230, "Ali (on loan from Corval until 2027-05-31) · not in the starting XI · In possession"},
      {231, "Throw-ins: Attacking third: Long Throw by Ali (Long Throws 18)"},
      {232, "no change needed on this evidence; some areas could not be judged yet (provisional: the expected level rests "
            "on an unconfirmed club reputation rank)"},
      {233, "Defence gives no early warning in the last 3 league matches (1 figure flagged: shots against per match, "
            "too few for one) but is a real problem over the season: the change rests on the season's reading."},
      {235, "Not in the best two XIs yet: no loan advised for now; the development report says to monitor him."},
      {235, "Not in the best two XIs: no sale or loan advised for now; the development report says to monitor him."},
      {235, "No loan advised for now; the development report says to monitor him."},
  };
  // The numbers 1 to 164 without 123 are 163, and 132 stands twice, which gives 164 rows. The
  // numbers from 214 to 235 add 19 more, with 214 twice and 235 three times, for 183 in all.
  ASSERT_EQ(std::size(shapes), 183u);
  for (const auto& s : shapes) {
    // No pattern may claim a text meant for a template. A new or wider pattern that takes one of
    // these texts fails here, even if its translation happens to be acceptable.
    EXPECT_EQ(matching_pattern(s.text), 0) << s.text;
    // As with the patterns, the first fitting template counts. A broad template placed early can
    // hide a narrower one that follows, and the number that comes back then names the row that
    // took the text.
    EXPECT_EQ(matching_template(s.text), s.number) << s.text;
    // There are no exceptions here, unlike in the pattern test: each of these texts must change.
    // The exact Turkish is left to the tables of whole sentences above.
    EXPECT_NE(translate_phrase(s.text), s.text) << s.text;
  }
  // 123's shape is always taken by 26 first.
  EXPECT_EQ(matching_template("Pace 14 (expected above median)"), 26);
}

}  // namespace
}  // namespace fmk::i18n
