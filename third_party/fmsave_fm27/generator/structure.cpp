// The world's structure: nations, competitions, clubs, teams and the season's fixtures. It never
// depends on the seed, and each nation's ids come from that nation's own blocks, so the same
// nation, competition or club has the same id and name in every profile.
#include <algorithm>
#include <set>
#include <stdexcept>

#include "fm_kestry/common/errors.hpp"
#include "world.hpp"

namespace fmsave::gen {

// Indexed by the Pos value, as in kPosCode[p], so the entries have to stay in the enum's order.
// The same strings are the keys by which tables.cpp looks up position bits and role patterns, not
// just display text.
const char* const kPosCode[kPosCount] = {"GK", "DL", "DC", "DR", "WBL", "WBR", "DM",
                                         "ML", "MC", "MR", "AML", "AMC", "AMR", "ST"};

namespace {

// Every structural random stream starts from this constant, followed by a purpose tag (1 nation
// strength, 2 stadium, 3 club names, 4 non-league quality) and the nation's index or the club's
// uid. Changing it, or a tag, renames and reweights generated clubs in all profiles.
constexpr uint64_t kStructureSeed = 0x57A7C0DE2027ULL;
// Nations with an index below this are built by hand, take strength and culture from the tables
// below, and get team id blocks of 400 instead of 1000.
constexpr int kAnchorNations = 5;
// alloc_team_id skips these ids so that assign_target_ids can hand them to three chosen opponents
// at the end. 1251 lies in the first anchor's block (1000 to 1399) and 1477 in the second's (1400
// to 1799), so without the skip two teams could share an id.
const std::set<int64_t> kReservedTeamIds = {1251, 1477, 3052};

struct AnchorLeague {
  int64_t id;
  const char* name;
  const char* game_name;
  bool in_names_file;
  std::vector<const char*> clubs;  // strongest first
};

// Veltmark: the managed nation.
const std::vector<const char*> kVeltmarkTop = {
    "Ravheim FK",        "Kaldburg Athletic", "Sporting Drakberg", "Isenfeld Wanderers", "Velbrück Spartans",
    "Ostbrück Albion",   "Thalhausen Olympic", "Eldhorst United",  "Garwald 1904",       "Brenstadt FC",
    "Stenwald United",   "Halvstadt City",    "Gundbrück Rovers",  "Norrode Town",       "Ulmheim Rangers",
    "Ystheim Union",     "Kordorf SC",        "Athletic Feldbrück"};
// The order is the strength order: league_clubs gives the first name the highest quality and the
// last the lowest. The League Shield also picks its entrants by position in this list, so moving a
// name changes who plays in it.
const std::vector<const char*> kVeltmarkSecond = {
    "Eldfeld United", "Feldheim FC",   "Garbach Town",  "Hardorf City",    "Isenbach Rovers", "Kaldstadt SC",
    "Lindrode Athletic", "Norbach FC", "Ostrode United", "Ravdorf 1911",  "Stenbrück Town",  "Thalburg Rangers",
    "Walhausen FC",   "Wendheim City", "Ysthorst Olympic", "Brunau SV"};
const std::vector<const char*> kVeltmarkWomen = {
    "Ravheim FK Women",   "Kaldburg Athletic Women", "Sporting Drakberg Women", "Velbrück Ladies",
    "Eldhorst Ladies",    "Thalhausen Women",        "Norrode Ladies",          "Brenstadt Ladies FC"};
const std::vector<const char*> kArvenneTop = {
    "Olympique Corval", "Racing Torenne", "Stade Marsoir",  "AS Galmont",     "FC Damville",
    "Sporting Lorrive", "Étoile Pelenne", "US Nevgnac",     "Union Saulbeau", "Entente Orvrive"};
// AS Aubeau and Stade Belval are looked up by these exact names in plant_ownership_cases, which
// throws if one is missing. The same holds for Sesören FK, Navoso FC, Gavona Sport and Polava FK
// in the lists below.
const std::vector<const char*> kArvenneSecond = {
    "FC Arenne",      "AS Aubeau",     "Stade Belval",   "Calillac FC",      "US Corande",      "Corgnac Sport",
    "FC Damsoir",     "Escenne AC",    "Fonenne Racing", "Galrive FC",       "Lorval Olympique", "AS Mareau",
    "Monande FC",     "Stade Moncourt", "Rosrive Sport", "Savlac AC",        "Torgnac FC",      "Valières Union"};
const std::vector<const char*> kSarivadiTop = {
    "Karatepe Spor", "Balpınar SK",   "Demirkent Gençlik", "Gökçay FK",     "Ilgazyurt Spor",
    "Kayadere Belediyespor", "Kuşköy SK", "Ovakent Spor",  "Sesören FK",    "Yelova İdmanyurdu"};
const std::vector<const char*> kLusmaroTop = {
    "CD Alvanca",   "Belares FC",   "Atlético Casedo", "Dorilla SC",   "Sporting Espedo",
    "Falada CF",    "Gavona Sport", "Loreira AC",      "Navoso FC",    "Desportivo Zarora"};
const std::vector<const char*> kDravoniaTop = {
    "FK Braina",  "Dranik Sport", "Jasovo FK",  "NK Kroina", "Mirograd United",
    "Polava FK",  "Radica Sport", "Velograd FK", "Stoek Rudar", "Zelava FK"};

// The centre around which a nation's league qualities are spread. Veltmark's 0.74 gives a top
// flight from 0.90 down to 0.60 and a second division from 0.54 down to 0.40.
const double kNationStrength[kAnchorNations] = {0.74, 0.66, 0.55, 0.57, 0.44};
const int kNationCulture[kAnchorNations] = {0, 1, 2, 3, 4};

// 2026-27 calendar.
const int32_t kWinterBreakFrom = day_number(2026, 12, 21);
// Both ends of the break are inclusive: a date equal to this one is still moved.
const int32_t kWinterBreakTo = day_number(2027, 1, 9);

int32_t playable(int32_t d) {
  // The shift is a whole number of weeks, so the weekday survives. Saturday 26 December is 14 days
  // before the end of the break, so it moves 14 / 7 + 1 = 3 weeks to 16 January, the first
  // Saturday after it.
  if (d >= kWinterBreakFrom && d <= kWinterBreakTo) d += ((kWinterBreakTo - d) / 7 + 1) * 7;
  return d;
}

// Round dates one week apart from the first, skipping the winter break.
std::vector<int32_t> weekly_dates(int32_t first, int count) {
  std::vector<int32_t> out;
  int32_t d = first;
  for (int i = 0; i < count; ++i) {
    // The moved date is kept in d, so later rounds follow on from it and two rounds cannot land on
    // the same day. A Saturday league plays on 19 December, jumps from the 26th to 16 January,
    // then goes on with the 23rd.
    d = playable(d);
    out.push_back(d);
    d += 7;
  }
  return out;
}

// Circle-method round robin: rounds of (home, away) pairs; odd counts get a bye.
std::vector<std::vector<std::pair<int, int>>> round_robin(const std::vector<int>& teams, int legs) {
  std::vector<int> arr = teams;
  // The -1 stands for the bye. Whoever is paired with it has its pair dropped further down and
  // simply rests in that round.
  if (arr.size() % 2) arr.push_back(-1);
  const size_t n = arr.size();
  std::vector<std::vector<std::pair<int, int>>> first;
  // n teams need n - 1 rounds to meet once each. Writing the test as r + 1 < n matters because n
  // is unsigned: with no teams, n - 1 would wrap to a huge number instead of giving no rounds.
  for (size_t r = 0; r + 1 < n; ++r) {
    std::vector<std::pair<int, int>> round;
    for (size_t i = 0; i < n / 2; ++i) {
      int a = arr[i], b = arr[n - 1 - i];
      // The first entry never moves, so its home and away games alternate by round. The other
      // pairs alternate by their place in the round, and the rotation then moves teams between
      // home and away places.
      if (i == 0 ? (r % 2 == 1) : (i % 2 == 1)) std::swap(a, b);
      if (a >= 0 && b >= 0) round.push_back({a, b});
    }
    // With teams 0 to 3 the array goes 0123, 0312, 0231. That gives 0-3 and 2-1, then 2-0 and 1-3,
    // then 0-1 and 3-2, which are all six pairings.
    first.push_back(round);
    // Rotate all but the first.
    std::rotate(arr.begin() + 1, arr.end() - 1, arr.end());
  }
  std::vector<std::vector<std::pair<int, int>>> out;
  // Each leg repeats the same rounds, and every second leg swaps home and away. Eighteen clubs
  // over two legs give 34 rounds; ten clubs over three give 27, where the third leg has the venues
  // of the first.
  for (int leg = 0; leg < legs; ++leg)
    for (const auto& round : first) {
      auto r = round;
      if (leg % 2 == 1)
        for (auto& p : r) std::swap(p.first, p.second);
      out.push_back(r);
    }
  return out;
}

// Fills the World in a fixed order: nations, then each nation's clubs and competitions, the
// continental cups, non-league clubs, planted oddities, fixtures, and last the chosen team ids and
// the id index. Clubs, teams and competitions refer to each other by position in the World's
// vectors, so those vectors may grow but must not be reordered. A nation's position there is not
// its index: the index fixes ids and names, the position is what the other records store.
struct Builder {
  World& w;
  Rng srng{kStructureSeed};

  // Per-nation id blocks.
  std::vector<int64_t> next_team_id, next_club_uid;
  // Nothing is counted here; the id follows from the nation's index and a slot, so it does not
  // depend on which other nations are built. Nation 12 with slot 2 gives 2122. Slots must stay
  // below 10 or they run into the next nation's ids.
  int64_t next_comp_id_for(int nation, int slot) const { return 2000 + nation * 10 + slot; }

  explicit Builder(World& world) : w(world) {}

  // Takes the next id of the nation's block and steps over reserved ones. With the counter at 1251
  // it returns 1252 and leaves the counter at 1253. The block's upper end is not checked here;
  // add_non_league_clubs, the one caller that adds clubs in bulk, limits itself.
  int64_t alloc_team_id(int nation_pos) {
    int64_t id = next_team_id[nation_pos]++;
    while (kReservedTeamIds.count(id)) id = next_team_id[nation_pos]++;
    return id;
  }

  // Returns the nation's position in w.nations. The two id counters are pushed at the same time,
  // so next_team_id and next_club_uid stay parallel to that vector.
  int add_nation(int index) {
    Nation n;
    n.index = index;
    n.id = 801 + index;
    n.name = nation_name(index);
    n.short_name = n.name.size() > 8 ? n.name.substr(0, 8) : n.name;
    n.code.clear();
    // Takes the first three ASCII letters in upper case and skips all bytes of multi-byte letters,
    // so a name such as Étoile would give TOI.
    for (char c : n.name)
      if (n.code.size() < 3 && static_cast<unsigned char>(c) < 0x80) n.code += static_cast<char>(std::toupper(c));
    if (index < kAnchorNations) {
      n.culture = kNationCulture[index];
      n.tier = index == 0 ? 'A' : index == 1 ? 'B' : 'C';
      n.strength = kNationStrength[index];
    } else {
      // The stream is keyed by the nation's index alone, so its strength is the same whichever
      // other nations a profile holds.
      Rng r({kStructureSeed, 1, static_cast<uint64_t>(index)});
      n.culture = index % 6;
      // Among the generated nations, indexes 5 to 9 are tier A, 10 to 39 tier B and the rest tier
      // C. The tier decides which leagues build_generated creates and how many non-league clubs
      // the nation receives.
      n.tier = index < 10 ? 'A' : index < 40 ? 'B' : 'C';
      const double base = n.tier == 'A' ? 0.66 : n.tier == 'B' ? 0.50 : 0.34;
      n.strength = base + r.between(-0.06, 0.06);
    }
    w.nations.push_back(n);
    const int pos = static_cast<int>(w.nations.size()) - 1;
    // Anchor blocks run from 1000 to 2999 in steps of 400. Generated nations start at 15000 for
    // index 5 and take 1000 ids each, so nation 12 owns 22000 to 22999 and no two blocks overlap.
    next_team_id.push_back(index < kAnchorNations ? 1000 + 400 * index : 10000 + 1000LL * index);
    next_club_uid.push_back(200000 + 1000LL * index);
    return pos;
  }

  // Derives all the ids of a competition from one number and returns its position. Callers hold on
  // to that position rather than a reference, because the next push_back may move the vector. The
  // standings id starts out equal to the competition id, and a caller may change it afterwards.
  int add_comp(int64_t id, std::string name, std::string game_name, CompKind kind, int nation, int level,
               std::string type_text) {
    Competition c;
    c.id = id;
    c.database_id = 510000 + id;
    c.uid = 9000000 + id;
    c.name = std::move(name);
    c.game_name = std::move(game_name);
    c.kind = kind;
    c.nation = nation;
    c.level = level;
    c.type_text = std::move(type_text);
    c.table_id = id;
    c.gender = kind == CompKind::Women ? Gender::Women : Gender::Men;
    w.comps.push_back(std::move(c));
    return static_cast<int>(w.comps.size()) - 1;
  }

  int add_club(int nation_pos, const std::string& name, double quality, Gender gender) {
    Club c;
    c.uid = next_club_uid[nation_pos]++;
    c.name = name;
    c.short_name = name;
    // Each suffix is three bytes long, so cutting three characters turns Ravheim FK into Ravheim.
    // The size test keeps a name from being cut to nothing.
    for (const char* drop : {" FC", " SC", " FK", " SK", " AC", " CF", " SV"})
      if (c.short_name.size() > 3 && c.short_name.ends_with(drop)) c.short_name.resize(c.short_name.size() - 3);
    c.full_name = name;
    // One men's club in three, by uid, gets a longer full name. Kaldburg Athletic has uid 200001,
    // which divides by 3, so it becomes Kaldburg Athletic Football Club.
    if (!name.ends_with("Football Club") && gender == Gender::Men && (c.uid % 3) == 0) c.full_name = name + " Football Club";
    c.nation = nation_pos;
    c.anchor = w.nations[nation_pos].index < kAnchorNations;
    c.gender = gender;
    c.quality = std::clamp(quality, 0.02, 0.99);
    // Rounded down to a multiple of ten: quality 0.5 gives 400 + 4600 = 5000. With quality already
    // held to 0.02 to 0.99, the result stays between 580 and 9500.
    c.reputation = static_cast<int>(std::clamp(400.0 + 9200.0 * c.quality, 100.0, 9900.0) / 10) * 10;
    Rng r({kStructureSeed, 2, static_cast<uint64_t>(c.uid)});
    const Nation& n = w.nations[nation_pos];
    c.stadium = r.chance(0.5) ? c.short_name + " Arena" : "Stadion " + town_name(n.culture, r);
    w.clubs.push_back(std::move(c));
    return static_cast<int>(w.clubs.size()) - 1;
  }

  int add_team(int club, int slot, double quality) {
    Team t;
    t.club = club;
    t.slot = slot;
    t.id = alloc_team_id(w.clubs[club].nation);
    const Club& c = w.clubs[club];
    t.name = slot == 0 ? c.name : slot == 1 ? c.short_name + " Reserves" : c.short_name + " U19";
    t.full_name = slot == 0 ? c.full_name : t.name;
    t.quality = quality;
    // Taken from the id given at creation. assign_target_ids later renumbers a few teams, and they
    // keep the formation chosen here.
    t.formation = static_cast<int>((t.id * 7 + club) % 5);
    w.teams.push_back(std::move(t));
    const int ti = static_cast<int>(w.teams.size()) - 1;
    // The order of adding matters: the first team has to go in first, because first_teams and many
    // other places read teams[0] as the first team and teams[1] as the reserves.
    w.clubs[club].teams.push_back(ti);
    return ti;
  }

  // A club with a first team and, when asked, reserve and under-19 teams.
  int add_club_with_teams(int nation_pos, const std::string& name, double q, Gender g, bool second_teams) {
    const int c = add_club(nation_pos, name, q, g);
    add_team(c, 0, q);
    if (second_teams) {
      add_team(c, 1, q - 0.22);
      add_team(c, 2, q - 0.30);
    }
    return c;
  }

  // Creates one club per name and returns their positions in the order of the names, strongest
  // first. Callers then use the place in the result as a rank, as in top[3] for the managed club.
  std::vector<int> league_clubs(int nation_pos, const std::vector<std::string>& names, double top, double bottom,
                                bool second_teams, Gender g = Gender::Men) {
    std::vector<int> out;
    const size_t n = names.size();
    for (size_t i = 0; i < n; ++i) {
      // Quality falls in equal steps from top to bottom. For 18 clubs from 0.90 to 0.60 the second
      // gets about 0.882. A single club takes top, which also avoids dividing by zero.
      const double q = n > 1 ? top + (bottom - top) * static_cast<double>(i) / static_cast<double>(n - 1) : top;
      out.push_back(add_club_with_teams(nation_pos, names[i], q, g, second_teams));
    }
    return out;
  }

  std::vector<std::string> generated_club_names(int nation_pos, int count, int salt) {
    const Nation& n = w.nations[nation_pos];
    // The salt gives each list of one nation its own stream: 0 for the top flight, 1 for the
    // second division, 2 for the women's league and 9 for the non-league clubs.
    Rng r({kStructureSeed, 3, static_cast<uint64_t>(n.index), static_cast<uint64_t>(salt)});
    static const char* const pre[6][4] = {{"SV ", "FC ", "Sporting ", ""},  {"FC ", "AS ", "Stade ", "Racing "},
                                          {"", "", "", ""},               {"CD ", "", "Atlético ", "Sporting "},
                                          {"FK ", "NK ", "", ""},         {"", "", "", "AFC "}};
    static const char* const post[6][4] = {{"", " United", " 1899", " Athletic"}, {"", " FC", " Sport", " AC"},
                                           {" Spor", " SK", " FK", " Gençlik"},   {"", " FC", " SC", " CF"},
                                           {"", " Sport", " FK", " United"},      {" Town", " City", " Rovers", " FC"}};
    // Starts with the names the nation already uses, so a later list cannot repeat them. This
    // works only if the clubs of the earlier list were added before the next list is drawn.
    std::set<std::string> seen;
    for (const auto& c : w.clubs)
      if (c.nation == nation_pos) seen.insert(c.name);
    std::vector<std::string> out;
    // A repeated name is thrown away and drawn again, so the loop ends only if the culture's towns
    // and affixes offer enough different names. A count of zero or less returns an empty list.
    while (static_cast<int>(out.size()) < count) {
      const int cu = n.culture % 6;
      const std::string town = town_name(n.culture, r);
      const int k = static_cast<int>(r.below(4));
      // One draw picks both affixes, the suffix one column further than the prefix. Culture 0 with
      // k = 0 gives SV, the town and United. Where both are blank, the line below adds the suffix
      // of column 1 so that no club is just a town.
      std::string name = std::string(pre[cu][k]) + town + post[cu][(k + 1) % 4];
      if (name == town) name += post[cu][1];
      if (seen.insert(name).second) out.push_back(name);
    }
    return out;
  }

  std::vector<int> first_teams(const std::vector<int>& clubs) const {
    std::vector<int> t;
    for (int c : clubs) t.push_back(w.clubs[c].teams[0]);
    return t;
  }
  // Walks the clubs in the order given and stops collecting at count, so a strongest-first list
  // yields the teams of the strongest clubs. Clubs without a team in that slot are passed over.
  std::vector<int> teams_of_slot(const std::vector<int>& clubs, int slot, size_t count) const {
    std::vector<int> t;
    for (int c : clubs)
      for (int ti : w.clubs[c].teams)
        if (w.teams[ti].slot == slot && t.size() < count) t.push_back(ti);
    return t;
  }

  // The first league a team is put into stays its league, and a club takes its league from its
  // first team only, so a reserve or youth league does not make a club count as a league club.
  // Cups set their team list directly and leave league at -1, which later code reads as
  // non-league.
  void set_league(int comp, const std::vector<int>& teams) {
    w.comps[comp].teams = teams;
    for (int t : teams)
      if (w.teams[t].league < 0) w.teams[t].league = comp;
    for (int t : teams)
      if (w.teams[t].slot == 0 && w.clubs[w.teams[t].club].league < 0) w.clubs[w.teams[t].club].league = comp;
  }

  // Anchor nations, hand-made.
  void build_veltmark(int np) {
    auto names = [](const std::vector<const char*>& v) { return std::vector<std::string>(v.begin(), v.end()); };
    const double s = w.nations[np].strength;
    auto top = league_clubs(np, names(kVeltmarkTop), s + 0.16, s - 0.14, true);
    auto second = league_clubs(np, names(kVeltmarkSecond), s - 0.20, s - 0.34, false);
    auto women = league_clubs(np, names(kVeltmarkWomen), s - 0.25, s - 0.40, false, Gender::Women);
    // The fourth club of the list. Its place must stay among the first four, because those enter
    // the Champions Cup, where assign_target_ids looks for one of the managed team's opponents.
    w.managed_club = top[3];
    w.managed_team = w.clubs[top[3]].teams[0];

    int c = add_comp(224, "Veltmark Premier Division", "Veltmark Premier Division", CompKind::League, np, 1, "League");
    set_league(c, first_teams(top));
    // assign_target_ids needs the managed team to play in this league on 16 August and 29
    // November, both Sundays, and throws if it does not. Another weekday here would stop the
    // build.
    w.comps[c].weekday = 6;
    c = add_comp(225, "Veltmark Second Division", "Veltmark Second Division", CompKind::League, np, 2, "league");
    set_league(c, first_teams(second));
    w.comps[c].table_id = 100225;  // the standings carry a stage id, not the fixtures' id
    c = add_comp(226, "Veltmark Cup", "Veltmark Cup", CompKind::Cup, np, 0, "Cup");
    {
      auto t = first_teams(top);
      auto t2 = first_teams(second);
      t.insert(t.end(), t2.begin(), t2.end());
      w.comps[c].teams = t;
    }
    // A cup by nature whose name and type read like a league: six top-flight and six second-flight teams.
    c = add_comp(228, "Veltmark League Shield", "Veltmark League Shield", CompKind::Shield, np, 0, "League");
    {
      std::vector<int> t;
      for (int i : {0, 4, 7, 9, 12, 15}) t.push_back(w.clubs[top[i]].teams[0]);
      for (int i : {0, 3, 5, 8, 10, 13}) t.push_back(w.clubs[second[i]].teams[0]);
      w.comps[c].teams = t;
      // The first six entries of t are top-flight clubs and the last six second-flight, so each
      // group gets two of either. Four teams over two legs make six rounds, matching the six dates
      // that schedule_all passes.
      w.comps[c].groups = {{t[0], t[1], t[6], t[7]}, {t[2], t[3], t[8], t[9]}, {t[4], t[5], t[10], t[11]}};
      w.comps[c].weekday = 1;
    }
    c = add_comp(231, "Veltmark Reserve League", "Veltmark Reserve League", CompKind::Reserve, np, 0, "League");
    set_league(c, teams_of_slot(top, 1, 10));
    w.comps[c].weekday = 0;
    c = add_comp(232, "Veltmark U19 League", "Veltmark U19 League", CompKind::Youth, np, 0, "League");
    set_league(c, teams_of_slot(top, 2, 8));
    w.comps[c].weekday = 0;
    w.comps[c].rounds = 4;
    c = add_comp(233, "Veltmark Women's Premier Division", "Veltmark Women's Premier Division", CompKind::Women, np, 1,
                 "League");
    set_league(c, first_teams(women));
    w.comps[c].weekday = 6;
    w.comps[c].rounds = 4;
  }

  void build_arvenne(int np) {
    auto names = [](const std::vector<const char*>& v) { return std::vector<std::string>(v.begin(), v.end()); };
    const double s = w.nations[np].strength;
    auto top = league_clubs(np, names(kArvenneTop), s + 0.15, s - 0.12, false);
    auto second = league_clubs(np, names(kArvenneSecond), s - 0.18, s - 0.32, false);
    int c = add_comp(301, "Arvenne Ligue Élite", "Arvenne Ligue Élite", CompKind::League, np, 1, "League");
    set_league(c, first_teams(top));
    // The two table ids belong to the championship and relegation rounds. league_tables writes
    // those tables only once matches of stage 1 or 2 have been drawn.
    w.comps[c].split = true;
    w.comps[c].split_table_ids[0] = 30101;
    w.comps[c].split_table_ids[1] = 30102;
    c = add_comp(302, "Arvenne Second League", "Arvenne Second League", CompKind::League, np, 2, "League");
    set_league(c, first_teams(second));
    c = add_comp(303, "Coupe d'Arvenne", "Coupe d'Arvenne", CompKind::Cup, np, 0, "CUP");
    auto t = first_teams(top);
    auto t2 = first_teams(second);
    t.insert(t.end(), t2.begin(), t2.end());
    w.comps[c].teams = t;
    w.comps[c].weekday = 2;
  }

  // save_name goes into the competitions table and game_name into the names file, so the two may
  // differ. Lusmaro and Dravonia both store Premier Division in the save, and the latter's league
  // is also absent from the names file.
  void build_small_anchor(int np, const std::vector<const char*>& club_names, int64_t league_id,
                          const std::string& save_name, const std::string& game_name, bool in_file,
                          const std::string& cup_name, const std::string& cup_type) {
    const double s = w.nations[np].strength;
    auto top = league_clubs(np, std::vector<std::string>(club_names.begin(), club_names.end()), s + 0.14, s - 0.12,
                            false);
    int c = add_comp(league_id, save_name, game_name, CompKind::League, np, 1, "League");
    w.comps[c].in_names_file = in_file;
    w.comps[c].rounds = 3;
    set_league(c, first_teams(top));
    // The cup takes the id right after the league, which gives 402, 502 and 602. tables.cpp treats
    // 602 specially, so these ids cannot be moved freely.
    c = add_comp(league_id + 1, cup_name, cup_name, CompKind::Cup, np, 0, cup_type);
    w.comps[c].teams = first_teams(top);
    w.comps[c].weekday = 2;
  }

  void build_generated(int np) {
    const Nation& n = w.nations[np];
    const double s = n.strength;
    const int idx = n.index;
    const std::string& nm = n.name;
    if (n.tier == 'A') {
      // The top flight's clubs must exist before the second division's names are drawn, since
      // generated_club_names avoids only names already in w.clubs.
      auto top = league_clubs(np, generated_club_names(np, 20, 0), s + 0.16, s - 0.14, true);
      auto second = league_clubs(np, generated_club_names(np, 18, 1), s - 0.20, s - 0.34, false);
      std::vector<std::string> wn;
      for (const auto& x : generated_club_names(np, 10, 2)) wn.push_back(x + " Women");
      auto women = league_clubs(np, wn, s - 0.25, s - 0.40, false, Gender::Women);
      int c = add_comp(next_comp_id_for(idx, 0), nm + " Premier Division", nm + " Premier Division", CompKind::League, np,
                       1, "League");
      set_league(c, first_teams(top));
      c = add_comp(next_comp_id_for(idx, 1), nm + " First Division", nm + " First Division", CompKind::League, np, 2,
                   "League");
      set_league(c, first_teams(second));
      c = add_comp(next_comp_id_for(idx, 2), nm + " Cup", nm + " Cup", CompKind::Cup, np, 0, "Cup");
      auto t = first_teams(top);
      auto t2 = first_teams(second);
      t.insert(t.end(), t2.begin(), t2.end());
      w.comps[c].teams = t;
      c = add_comp(next_comp_id_for(idx, 3), nm + " Reserve League", nm + " Reserve League", CompKind::Reserve, np, 0,
                   "League");
      set_league(c, teams_of_slot(top, 1, 12));
      w.comps[c].weekday = 0;
      c = add_comp(next_comp_id_for(idx, 4), nm + " U19 League", nm + " U19 League", CompKind::Youth, np, 0, "League");
      set_league(c, teams_of_slot(top, 2, 12));
      w.comps[c].weekday = 0;
      c = add_comp(next_comp_id_for(idx, 5), nm + " Women's League", nm + " Women's League", CompKind::Women, np, 1,
                   "League");
      set_league(c, first_teams(women));
      w.comps[c].weekday = 6;
    } else if (n.tier == 'B') {
      auto top = league_clubs(np, generated_club_names(np, 16, 0), s + 0.15, s - 0.13, false);
      auto second = league_clubs(np, generated_club_names(np, 14, 1), s - 0.18, s - 0.30, false);
      int c = add_comp(next_comp_id_for(idx, 0), nm + " Premier Division", nm + " Premier Division", CompKind::League, np,
                       1, "League");
      set_league(c, first_teams(top));
      c = add_comp(next_comp_id_for(idx, 1), nm + " First Division", nm + " First Division", CompKind::League, np, 2,
                   "League");
      set_league(c, first_teams(second));
      c = add_comp(next_comp_id_for(idx, 2), nm + " Cup", nm + " Cup", CompKind::Cup, np, 0, "Cup");
      auto t = first_teams(top);
      auto t2 = first_teams(second);
      t.insert(t.end(), t2.begin(), t2.end());
      w.comps[c].teams = t;
      w.comps[c].weekday = 2;
    } else {
      auto top = league_clubs(np, generated_club_names(np, 10, 0), s + 0.13, s - 0.12, false);
      int c = add_comp(next_comp_id_for(idx, 0), nm + " Premier Division", nm + " Premier Division", CompKind::League, np,
                       1, "League");
      w.comps[c].rounds = 3;
      set_league(c, first_teams(top));
      c = add_comp(next_comp_id_for(idx, 1), nm + " Cup", nm + " Cup", CompKind::Cup, np, 0, "Cup");
      // Some installations lack the names of minor cups.
      w.comps[c].in_names_file = idx % 7 != 0;
      w.comps[c].teams = first_teams(top);
      w.comps[c].weekday = 2;
    }
  }

  void add_non_league_clubs(int total) {
    if (total <= 0) return;
    std::vector<double> weight;
    double sum = 0;
    for (const auto& n : w.nations) {
      const double x = n.tier == 'A' ? 3.0 : n.tier == 'B' ? 2.0 : 1.0;
      weight.push_back(x);
      sum += x;
    }
    int left = total;
    for (size_t np = 0; np < w.nations.size() && left > 0; ++np) {
      // Shares follow the tier weights, rounded to the nearest club, and the last nation takes
      // what is left. With the five anchors weighing 3, 2, 1, 1 and 1, a total of 8 splits into
      // exactly those numbers.
      int count = np + 1 == w.nations.size() ? left : static_cast<int>(total * weight[np] / sum + 0.5);
      count = std::min(count, left);
      // Team id blocks hold 400 (anchors) or 1000 ids per nation.
      int64_t room = (w.nations[np].index < kAnchorNations ? 1000 + 400 * (w.nations[np].index + 1) : 10000 + 1000LL * (w.nations[np].index + 1)) -
                     next_team_id[np] - 4;
      // The four ids held back above cover a reserved id that gets skipped and the team that
      // plant_ownership_cases adds later. What a full block turns away stays in left and is taken
      // up by the last nation alone, within its own room.
      count = static_cast<int>(std::min<int64_t>(count, room));
      const auto names = generated_club_names(static_cast<int>(np), count, 9);
      const double s = w.nations[np].strength;
      Rng r({kStructureSeed, 4, static_cast<uint64_t>(w.nations[np].index)});
      for (int i = 0; i < count; ++i) add_club_with_teams(static_cast<int>(np), names[i], s - 0.36 - r.between(0, 0.2), Gender::Men, false);
      left -= count;
    }
  }

  // Fixtures of a league season.
  void schedule_league(int ci, int32_t first_day) {
    Competition& c = w.comps[ci];
    auto rounds = round_robin(c.teams, c.rounds);
    const auto dates = weekly_dates(first_day, static_cast<int>(rounds.size()));
    for (size_t r = 0; r < rounds.size(); ++r)
      for (const auto& [h, a] : rounds[r]) {
        Match m;
        m.comp = ci;
        m.home = h;
        m.away = a;
        m.date = dates[r];
        w.matches.push_back(m);
      }
  }

  void schedule_groups(int ci, const std::vector<int32_t>& dates) {
    Competition& c = w.comps[ci];
    for (const auto& g : c.groups) {
      auto rounds = round_robin(g, 2);
      // Rounds beyond the list of dates are dropped, so a group of more than four teams would not
      // finish its two legs with six dates.
      for (size_t r = 0; r < rounds.size() && r < dates.size(); ++r)
        for (const auto& [h, a] : rounds[r]) {
          Match m;
          m.comp = ci;
          m.home = h;
          m.away = a;
          m.date = dates[r];
          w.matches.push_back(m);
        }
    }
  }

  int32_t first_weekday_on_or_after(int32_t d, int wd) const {
    while (weekday(d) != wd) ++d;
    return d;
  }

  // The steps depend on each other: the planted cases need the non-league clubs, the target ids
  // need the fixtures, and the id index needs the final ids.
  void build() {
    for (int idx : w.spec.nations) add_nation(idx);
    for (int np = 0; np < static_cast<int>(w.nations.size()); ++np) {
      switch (w.nations[np].index) {
        case 0: build_veltmark(np); break;
        case 1: build_arvenne(np); break;
        case 2:
          build_small_anchor(np, kSarivadiTop, 401, "Sarıvadi Üstün Lig", "Sarıvadi Üstün Lig", true,
                             "Sarıvadi Kupası", "Cup");
          break;
        case 3:
          build_small_anchor(np, kLusmaroTop, 501, "Premier Division", "Lusmaro Liga Maior", true, "Taça Lusmaro", "cup");
          break;
        case 4:
          build_small_anchor(np, kDravoniaTop, 601, "Premier Division", "Premier Division", false, "Dravonia Cup", "Cup");
          break;
        default: build_generated(np);
      }
    }
    // Later steps treat positions 0 to 4 as the anchors, for example nation == 0 for Veltmark, and
    // look up league ids that only the anchors have. The nation list must therefore begin with 0
    // to 4 in order.
    if (w.nations.size() < 5 || w.nations[4].index != 4) throw fmk::ValueError("a world needs the five anchor nations");

    build_continental();
    add_non_league_clubs(w.spec.non_league_clubs);
    plant_ownership_cases();
    // A club whose uid is another club's team id: names must not mix up.
    {
      const Club& owner = w.clubs[w.teams[w.comps[w.comp_by_id(224)].teams[5]].club];
      // A reserve side's id is used because assign_target_ids may still renumber first teams but
      // leaves reserves alone. The first non-league men's club of Veltmark gets it as its uid.
      const int64_t reserve_team_id = w.teams[owner.teams[1]].id;
      for (auto& c : w.clubs)
        if (c.nation == 0 && c.league < 0 && c.gender == Gender::Men) {
          c.uid = reserve_team_id;
          w.plants.club_uid_equal_to_team_id = c.uid;
          break;
        }
      // Clubs outside the leagues whose gender the save leaves empty (in a league, such a club
      // would decide the gender of the league's hierarchy entry by its place in the standings).
      for (int nation : {0, 2})
        for (auto it = w.clubs.rbegin(); it != w.clubs.rend(); ++it)
          if (it->nation == nation && it->league < 0 && it->gender == Gender::Men) {
            it->gender_recorded = false;
            break;
          }
    }
    // Domestic cups are open to a few clubs from outside the leagues.
    for (auto& comp : w.comps) {
      if (comp.kind != CompKind::Cup) continue;
      int added = 0;
      for (const auto& c : w.clubs)
        if (added < 4 && c.nation == comp.nation && c.league < 0 && c.gender == Gender::Men && c.gender_recorded) {
          comp.teams.push_back(c.teams[0]);
          ++added;
        }
    }
    // Matches store team positions, not ids, so team ids can still change after scheduling.
    // team_index is filled last, because an index made earlier would hold the old ids.
    schedule_all();
    assign_target_ids();
    for (size_t i = 0; i < w.teams.size(); ++i) w.team_index[w.teams[i].id] = static_cast<int>(i);
  }

  // The two continental cups take fixed places of the anchor nations' top flights.
  void build_continental() {
    // Places are positions in the league's team list, which is the order of strength at creation
    // and not a league table.
    auto top_of = [&](int64_t league, std::vector<int> places) {
      std::vector<int> t;
      const auto& teams = w.comps[w.comp_by_id(league)].teams;
      for (int p : places) t.push_back(teams[p]);
      return t;
    };
    std::vector<int> champions;
    for (int64_t l : {224, 301, 401, 501}) {
      auto t = top_of(l, {0, 1, 2, 3});
      champions.insert(champions.end(), t.begin(), t.end());
    }
    int c = add_comp(639, "Continental Champions Cup", "Continental Champions Cup", CompKind::Continental, -1, 0,
                     "Continental Cup");
    w.comps[c].teams = champions;
    // Groups mix nations: A = first of each, B = second, ...
    w.comps[c].groups.resize(4);
    // Group g takes from nation n the club at place (g + n) % 4. The first group gets the first of
    // Veltmark, the second of Arvenne, the third of Sarıvadi and the fourth of Lusmaro, and every
    // club is used exactly once.
    for (int g = 0; g < 4; ++g)
      for (int n = 0; n < 4; ++n) w.comps[c].groups[g].push_back(champions[n * 4 + ((g + n) % 4)]);
    w.comps[c].weekday = 3;

    std::vector<int> trophy;
    for (int64_t l : {224, 301, 401, 501}) {
      auto t = top_of(l, {4, 5, 6});
      trophy.insert(trophy.end(), t.begin(), t.end());
    }
    auto t = top_of(601, {0, 1, 2, 3});
    trophy.insert(trophy.end(), t.begin(), t.end());
    // Typed as neither cup nor league: its teams' domestic league decides their identity.
    c = add_comp(640, "Continental Trophy", "Continental Trophy", CompKind::Continental, -1, 0, "Continental");
    w.comps[c].teams = trophy;
    w.comps[c].groups.resize(4);
    // Clubs of one nation stand next to each other in the list, at most four of them, so dealing
    // them out in turn keeps them in different groups.
    for (int i = 0; i < 16; ++i) w.comps[c].groups[i % 4].push_back(trophy[i]);
    w.comps[c].weekday = 3;
  }

  // Teams that two clubs list: a shared reserve side, a first team with an affiliate's claim, and
  // a joint academy of two clubs of different nations.
  void plant_ownership_cases() {
    // Returns the first match. The anchors' clubs are created before all others, so a generated
    // club elsewhere with the same name would not be picked in their place.
    auto club_named = [&](const char* name) {
      for (size_t i = 0; i < w.clubs.size(); ++i)
        if (w.clubs[i].name == name) return static_cast<int>(i);
      throw std::logic_error(std::string("anchor club missing: ") + name);
    };
    // Shared: Arvenne clubs run one reserve side together (same nation, nobody in slot 0).
    const int a = club_named("AS Aubeau"), b = club_named("Stade Belval");
    // add_team lists the side under AS Aubeau in slot 1. The second owner goes into
    // extra_owner_clubs and extra_owner_slots, two parallel lists that must grow together, and the
    // clubs table then shows the team under both clubs.
    const int shared = add_team(a, 1, w.clubs[a].quality - 0.22);
    w.teams[shared].name = "Aubeau-Belval Reserves";
    w.teams[shared].full_name = w.teams[shared].name;
    w.teams[shared].extra_owner_clubs.push_back(b);
    w.teams[shared].extra_owner_slots.push_back(1);
    // Slot zero: a Sarıvadi first team that a Lusmaro club also lists as its feeder.
    const int k = club_named("Sesören FK");
    w.teams[w.clubs[k].teams[0]].extra_owner_clubs.push_back(club_named("Navoso FC"));
    w.teams[w.clubs[k].teams[0]].extra_owner_slots.push_back(2);
    // Ambiguous: a joint academy of a Lusmaro and a Dravonian club.
    const int l = club_named("Gavona Sport"), d = club_named("Polava FK");
    const int joint = add_team(l, 2, w.clubs[l].quality - 0.32);
    w.teams[joint].name = "Gavona-Polava Academy";
    w.teams[joint].full_name = w.teams[joint].name;
    w.teams[joint].extra_owner_clubs.push_back(d);
    w.teams[joint].extra_owner_slots.push_back(2);
  }

  void schedule_all() {
    const int32_t sat = day_number(2026, 8, 8);
    for (size_t ci = 0; ci < w.comps.size(); ++ci) {
      const Competition& c = w.comps[ci];
      switch (c.kind) {
        case CompKind::League:
        case CompKind::Reserve:
        case CompKind::Youth:
        case CompKind::Women: schedule_league(static_cast<int>(ci), first_weekday_on_or_after(sat, c.weekday)); break;
        case CompKind::Shield:
          // The shield has one date for each of the six rounds of a four-team double round robin,
          // so removing a date would lose a round.
          schedule_groups(static_cast<int>(ci), {day_number(2026, 9, 1), day_number(2026, 9, 22), day_number(2026, 10, 13),
                                                 day_number(2026, 11, 3), day_number(2026, 11, 17), day_number(2026, 12, 8)});
          break;
        case CompKind::Continental: {
          // 26 November must stay in this list: assign_target_ids finds the managed team's
          // Champions Cup opponent by that date.
          std::vector<int32_t> dates = {day_number(2026, 9, 17), day_number(2026, 10, 1),  day_number(2026, 10, 22),
                                        day_number(2026, 11, 5), day_number(2026, 11, 26), day_number(2026, 12, 10)};
          schedule_groups(static_cast<int>(ci), dates);
          break;
        }
        case CompKind::Cup: break;  // drawn round by round during the season
      }
    }
  }

  void assign_target_ids() {
    // Opponents of the managed first team whose matches a developer check looks up by id.
    const int league = w.comp_by_id(224);
    std::vector<std::pair<int32_t, int>> opps;
    for (const auto& m : w.matches)
      if (m.comp == league && (m.home == w.managed_team || m.away == w.managed_team))
        opps.push_back({m.date, m.home == w.managed_team ? m.away : m.home});
    std::sort(opps.begin(), opps.end());
    auto opponent_on = [&](int32_t d) {
      for (const auto& [date, t] : opps)
        if (date == d) return t;
      throw std::logic_error("no managed league match on " + iso_date(d));
    };
    // These are rounds 2 and 17 of a league whose first leg has 17 rounds, so the two opponents
    // are different teams and one id cannot overwrite the other.
    w.teams[opponent_on(day_number(2026, 8, 16))].id = 1477;
    w.teams[opponent_on(day_number(2026, 11, 29))].id = 3052;
    const int cont = w.comp_by_id(639);
    // Groups mix the nations, so this opponent comes from outside Veltmark and cannot be one of
    // the two teams renumbered above.
    for (const auto& m : w.matches)
      if (m.comp == cont && m.date == day_number(2026, 11, 26) && (m.home == w.managed_team || m.away == w.managed_team))
        w.teams[m.home == w.managed_team ? m.away : m.home].id = 1251;
  }
};

}  // namespace

// Searches in order and returns -1 for an unknown id. Callers that use the result as an index
// without a test rely on the anchor leagues being there.
int World::comp_by_id(int64_t id) const {
  for (size_t i = 0; i < comps.size(); ++i)
    if (comps[i].id == id) return static_cast<int>(i);
  return -1;
}

// Works only after Builder::build has finished, as its last step fills team_index. Unknown ids
// give -1.
int World::team_by_id(int64_t id) const {
  auto it = team_index.find(id);
  return it == team_index.end() ? -1 : it->second;
}

// Each profile lists nations by index and must start with the five anchors. Demo takes 26 nations,
// so that all three tiers occur among the generated ones: 5 to 7, 10 to 17 and 40 to 49. An
// unknown name throws a ValueError.
ProfileSpec profile_spec(const std::string& profile) {
  ProfileSpec s;
  if (profile == "small") {
    s.nations = {0, 1, 2, 3, 4};
    s.non_league_clubs = 8;
    s.free_agents = 40;
    s.unemployed_staff = 20;
  } else if (profile == "demo") {
    s.nations = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int i = 10; i < 18; ++i) s.nations.push_back(i);
    for (int i = 40; i < 50; ++i) s.nations.push_back(i);
    s.non_league_clubs = 200;
    s.free_agents = 1200;
    s.unemployed_staff = 300;
  } else if (profile == "large") {
    for (int i = 0; i < 120; ++i) s.nations.push_back(i);
    s.non_league_clubs = 6000;
    s.free_agents = 9000;
    s.unemployed_staff = 2500;
    s.players_per_non_league_club = 30;
  } else {
    throw fmk::ValueError("unknown profile '" + profile + "'; choose small, demo or large");
  }
  return s;
}

void build_structure(World& w) {
  // w.spec must be filled before this call, since the builder reads the nation list and the
  // non-league count from it. The game date falls a few days after the winter break, so leagues
  // have resumed or are about to.
  w.season_start = day_number(2026, 7, 1);
  w.game_date = day_number(2027, 1, 14);
  Builder b(w);
  b.build();
}

}  // namespace fmsave::gen
