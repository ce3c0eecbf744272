// Invented names. Every nation, club and competition of the world is fictional; people's names
// are drawn from first names and surname syllables of six made-up naming cultures.
#include <string>
#include <vector>

#include "world.hpp"

namespace fmsave::gen {

namespace {

// One naming culture: complete first names, and head and tail syllables that are glued together
// for surnames and towns. The lists may differ in length. An entry that appears twice, like the
// surname tail "ović" of culture 4, simply fills two slots. Adding or removing entries can change
// the names that an existing seed produces.
struct Culture {
  std::vector<const char*> first;
  std::vector<const char*> last_head;
  std::vector<const char*> last_tail;
  std::vector<const char*> town_head;
  std::vector<const char*> town_tail;
};

// The table is built on the first call and shared from then on, so references into it stay valid
// for the rest of the run. A culture's number is its position in the outer list; inserting one in
// the middle would renumber those behind it and give their nations other names.
const std::vector<Culture>& cultures() {
  static const std::vector<Culture> c = {
      // 0: northern, hard consonants
      {{"Anselm", "Bertil", "Conrad", "Dieter", "Elias", "Falk", "Gerold", "Hagen", "Ingo", "Jannik", "Kilian",
        "Lenz", "Malte", "Nils", "Ole", "Piet", "Rolf", "Sander", "Till", "Ulrich", "Volker", "Wendel", "Arno",
        "Bastian", "Eike", "Henrik", "Jonte", "Lasse", "Mats", "Rune"},
       {"Brenn", "Dal", "Eck", "Falk", "Grau", "Hollen", "Isen", "Kalt", "Lohr", "Mert", "Nord", "Oster", "Rav",
        "Stein", "Thal", "Vell", "Wend", "Zell", "Hark", "Bruck"},
       {"mann", "ner", "hagen", "feld", "berg", "bauer", "holt", "rath", "wig", "ke", "necker", "meier", "stedt",
        "hoff", "ler", "brand"},
       {"Bren", "Drak", "Eld", "Feld", "Gar", "Gund", "Halv", "Isen", "Kald", "Kor", "Nor", "Ost", "Rav", "Sten",
        "Thal", "Ulm", "Vel", "Yst", "Wend", "Har"},
       {"stadt", "berg", "horst", "brück", "wald", "heim", "burg", "dorf", "rode", "feld", "hausen", "bach"}},
      // 1: western, soft endings
      {{"Aurélien", "Bastien", "Corentin", "Damien", "Émile", "Fabrice", "Gaspard", "Hugo", "Isaac", "Jules",
        "Killian", "Lucas", "Maël", "Noé", "Octave", "Paul", "Quentin", "Rémi", "Sacha", "Théo", "Valentin",
        "Yanis", "Adrien", "Benoît", "Cyril", "Florian", "Gaël", "Loïc", "Matthis", "Romain"},
       {"Bel", "Char", "Dam", "Esc", "Fon", "Gal", "Lar", "Mar", "Nev", "Orv", "Pel", "Ros", "Sav", "Tor", "Val",
        "Ver", "Aub", "Cal", "Mon", "Bou"},
       {"ier", "ot", "ard", "eau", "ain", "elle", "ault", "on", "ac", "in", "et", "ieux", "ande", "ès"},
       {"Ar", "Bel", "Cor", "Dam", "Esc", "Fon", "Gal", "Lor", "Mar", "Nev", "Orv", "Pel", "Ros", "Sav", "Tor",
        "Val"},
       {"enne", "ville", "mont", "court", "soir", "rive", "beau", "gnac", "ières", "ande", "illac", "val"}},
      // 2: south-eastern, with dotless and dotted i
      {{"Arda", "Barış", "Cem", "Doruk", "Emre", "Ferit", "Göktuğ", "Hakan", "İlker", "Kaan", "Levent", "Mert",
        "Nazım", "Oğuz", "Polat", "Rüzgar", "Serkan", "Tolga", "Umut", "Volkan", "Yiğit", "Zafer", "Alp", "Berk",
        "Caner", "Deniz", "Efe", "Koray", "Onur", "Tarık"},
       {"Kara", "Ak", "Demir", "Gök", "Yıl", "Er", "Tun", "Öz", "Sarı", "Bal", "Çetin", "Ay", "Kol", "Uy", "Bay",
        "Ilgaz"},
       {"soy", "taş", "oğlu", "kaya", "can", "dağ", "er", "gün", "türk", "men", "ay", "han", "bek", "ok"},
       {"Kara", "Yel", "Sarı", "Bal", "Çam", "Dere", "Gök", "Kuş", "Ilgaz", "Tepe", "Ova", "Kaya", "Yaz", "Demir",
        "Ardı", "Ses"},
       {"köy", "pınar", "dere", "kale", "ova", "yurt", "bağ", "tepe", "çay", "kent", "ören", "yazı"}},
      // 3: south-western
      {{"Alvaro", "Bento", "Caetano", "Diogo", "Elói", "Fausto", "Gaspar", "Heitor", "Iago", "Joaquim", "Lauro",
        "Martim", "Nuno", "Otávio", "Rodrigo", "Sancho", "Tiago", "Vasco", "Xavier", "Zeferino", "Afonso",
        "Bruno", "Duarte", "Gonçalo", "Leandro", "Rafael", "Simão", "Tomé", "Vicente", "Ruben"},
       {"Alv", "Bel", "Cas", "Dor", "Esp", "Fal", "Gav", "Lor", "Mir", "Nav", "Orb", "Pal", "Quin", "Ros", "Sal",
        "Tor", "Val", "Zar"},
       {"ares", "eira", "oso", "anca", "edo", "ilha", "ona", "ejo", "ida", "ora", "ano", "elo", "inho", "ães"},
       {"Alv", "Bel", "Cas", "Dor", "Esp", "Fal", "Gav", "Lor", "Mir", "Nav", "Orb", "Pal", "Quin", "Sal", "Zar"},
       {"anca", "edo", "ares", "ona", "ejo", "ida", "ora", "ano", "ela", "oso", "eira", "illa"}},
      // 4: eastern
      {{"Alen", "Bojan", "Dario", "Emil", "Filip", "Goran", "Igor", "Jakov", "Kresimir", "Luka", "Matej", "Nikola",
        "Ognjen", "Petar", "Radan", "Stipe", "Tomo", "Vedran", "Zoran", "Ante", "Borna", "Dino", "Ivo", "Josip",
        "Lovro", "Mislav", "Roko", "Srdan", "Tin", "Vito"},
       {"Dra", "Kro", "Vel", "Sto", "Bra", "Zel", "Mir", "Nov", "Pol", "Rad", "Str", "Tar", "Vol", "Jas", "Kal",
        "Lub"},
       {"ović", "ić", "ak", "ec", "inski", "enko", "ar", "ović", "an", "ek", "jan", "ko"},
       {"Dra", "Kro", "Vel", "Sto", "Bra", "Zel", "Mir", "Nov", "Pol", "Rad", "Tar", "Vol", "Jas", "Kal"},
       {"nik", "ovo", "ava", "ica", "ets", "ek", "ina", "osk", "ov", "ograd", "evo", "jany"}},
      // 5: island, plain
      {{"Aiden", "Brody", "Callum", "Dale", "Ewan", "Finlay", "Gareth", "Harvey", "Ivor", "Jory", "Kieran",
        "Lewin", "Morgan", "Niall", "Owen", "Perry", "Reece", "Shane", "Tristan", "Wade", "Alfie", "Blake", "Corey",
        "Declan", "Ellis", "Jarvis", "Keegan", "Louie", "Rhys", "Tobin"},
       {"Ash", "Brad", "Carr", "Dun", "Eld", "Fair", "Hol", "Kel", "Lang", "Mor", "Pen", "Rad", "Shel", "Thorn",
        "Wex", "Yar"},
       {"by", "ford", "well", "ley", "ton", "wick", "more", "dale", "hurst", "ridge", "combe", "worth", "stone",
        "field"},
       {"Ash", "Brad", "Carr", "Dun", "Fair", "Hol", "Kel", "Lang", "Mor", "Pen", "Shel", "Thorn", "Wex", "Yar",
        "Holm", "Brack"},
       {"by", "ford", "wick", "more", "dale", "hurst", "ridge", "combe", "worth", "haven", "mouth", "ley"}},
  };
  return c;
}

// The modulo keeps every number inside the table: with six cultures, 6 wraps to culture 0 and 8 to
// culture 2.
const Culture& culture(int c) { return cultures()[static_cast<size_t>(c) % cultures().size()]; }

}  // namespace

// Advances the caller's random stream, so the order of calls decides who gets which name.
std::string person_first_name(int c, Rng& rng) { return rng.pick(culture(c).first); }

// Finds the name in the culture's list and returns the entry after it, without using the random
// stream. The last entry wraps to the first, so in culture 0 "Rune" is followed by "Anselm"; a
// name that is not in the list yields the first entry. The search stops at the first match, so a
// first name listed twice would trap repeated calls in a short loop.
std::string next_first_name(int c, const std::string& first) {
  const auto& names = culture(c).first;
  for (size_t i = 0; i < names.size(); ++i)
    if (first == names[i]) return names[(i + 1) % names.size()];
  return names.front();
}

std::string person_last_name(int c, Rng& rng) {
  const Culture& k = culture(c);
  // One side has to be a std::string, since two char pointers cannot be added. "Kalt" and "berg"
  // give "Kaltberg".
  return std::string(rng.pick(k.last_head)) + rng.pick(k.last_tail);
}

// Works like the surnames but with the town syllables. Results can repeat: culture 0 has 20 heads
// and 12 tails, so 240 combinations, and a caller that needs distinct towns must check for itself.
std::string town_name(int c, Rng& rng) {
  const Culture& k = culture(c);
  return std::string(rng.pick(k.town_head)) + rng.pick(k.town_tail);
}

// Uses no random draw, so a given index has the same name in every world. The index must not be
// negative: the first five come straight from the fixed list, and later ones are composed from
// syllables.
std::string nation_name(int index) {
  static const char* const fixed[] = {"Veltmark", "Arvenne", "Sarıvadi", "Lusmaro", "Dravonia"};
  if (index < 5) return fixed[index];
  static const char* const heads[] = {"Kel", "Mord", "Tal", "Vas", "Bor", "Ester", "Gal", "Hald", "Ilv", "Jor",
                                      "Kast", "Lur", "Nem", "Oss", "Prav", "Quel", "Rhun", "Sol", "Tever", "Ulv",
                                      "Varn", "Wes", "Yor", "Zan", "Ambr", "Cald", "Dun", "Fenw"};
  static const char* const tails[] = {"ania", "land", "mark", "ovia", "eria", "aro", "estan", "ia", "onia",
                                      "avia", "ador", "enne"};
  // The counts follow the arrays, but the step sizes below do not. With 33 heads, for instance, a
  // step of 11 would reach only three of them.
  const int nh = sizeof heads / sizeof *heads, nt = sizeof tails / sizeof *tails;
  // Distinct for every index below nh * nt: walk heads and tails with co-prime steps.
  const int i = index - 5;
  // With 28 heads and 12 tails, index 5 (i = 0) gives "Kelania" and index 6 (i = 1) takes head 11
  // and tail 5, "Luraro". The first 28 composed names all have different heads. Index 33 (i = 28)
  // is back at head 0, but its tail is (140 + 2) % 12 = 10, so it becomes "Kelador".
  return std::string(heads[(i * 11) % nh]) + tails[(i * 5 + (i / nh) * 2) % nt];
}

}  // namespace fmsave::gen
