// The world generator: determinism, fixed anchors, and that the small world carries every table,
// field and shape that the import reads, with sums that agree apart from the planted cases.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>
#include <set>
#include <string>

#include "fm_kestry/common/text.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fmsave/writer.hpp"
#include "fmsave_gen/generator.hpp"
#include "support/scratch.hpp"

namespace {

using fmk::CellType;
using fmk::CellView;
using fmk::CompactTable;
using fmsave::gen::GenerateOptions;

std::filesystem::path config_dir() { return fmk::testing::source_dir() / "config"; }

// What is not set here, such as division_levels, keeps the generator's default. The options come
// back by value, so a test can change its own copy, as the division-level and broken-table tests
// do.
GenerateOptions options(uint64_t seed, const std::string& profile = "small") {
  GenerateOptions o;
  o.seed = seed;
  o.profile = profile;
  o.config_dir = config_dir();
  return o;
}

// All that one generation hands over: its tables by name, and the summary with ids, competition
// names and the list of planted exceptions that the tests below look for or leave out.
struct World {
  std::map<std::string, CompactTable> tables;
  fmsave::gen::GenerationSummary summary;
};

World generate(const GenerateOptions& o) {
  World w;
  // Tables arrive through the callback while the generator runs, but the summary is its return
  // value, so w is complete only after this statement. emplace keeps the first table if a name
  // were handed over twice.
  w.summary = fmsave::gen::generate(o, [&](const std::string& name, CompactTable&& t) { w.tables.emplace(name, std::move(t)); });
  return w;
}

// The small world of the default seed, generated once for the whole file.
const World& small() {
  // Built on first use, so a run filtered to tests that do not need it skips the cost. All users
  // share the one const world; a test that needs other options has to generate its own.
  static const World w = generate(options(2710));
  return w;
}

// Streams a generation into a save writer and returns the serialised save, without keeping a
// World. The match records are encoded separately and go in as a raw section; the other tables are
// added as they come.
std::string save_bytes(const GenerateOptions& o) {
  fmsave::SaveWriter writer;
  auto s = fmsave::gen::generate(o, [&](const std::string& name, CompactTable&& t) {
    if (name == "match_stats_cfg") writer.add_raw_section("match_stats_cfg", fmsave::encode_team_match_stats(t));
    else writer.add_table(name, t);
  });
  // The info belongs to the summary, which exists only once generate has returned, so it follows
  // the tables and must still come before the bytes are taken.
  writer.set_info(*s.info);
  return writer.to_bytes();
}


// --- cell helpers ---------------------------------------------------------------------------------

const CompactTable& table(const World& w, const std::string& name) {
  // Done by hand instead of with at(), so that the exception names the missing table when a shape
  // or sum test stops on it.
  auto it = w.tables.find(name);
  if (it == w.tables.end()) throw std::runtime_error("no table " + name);
  return it->second;
}

// The first present (non-null) of some columns, as the import reads alternative key names.
CellView first(const CompactTable& t, size_t row, std::initializer_list<const char*> cols) {
  // The order of cols is an order of preference: with {"team_id", "team_uid"}, a null team_id and
  // a team_uid of 7 give 7, while two filled cells give team_id. When all are null the default
  // view comes back, which callers test with is_null().
  for (const char* c : cols)
    if (!t.at(row, c).is_null()) return t.at(row, c);
  return {};
}
// Asks the record's own key list, so a key that holds null still counts as present. The shape
// cases need this where the absence of a key is itself the planted shape.
bool has_key(const CellView& rec, const char* key) {
  for (const auto& k : rec.keys())
    if (k == key) return true;
  return false;
}
// Stops at the first row that fits, so a predicate with side effects would not see the whole
// table. An empty table gives false.
template <class Pred>
bool any_row(const CompactTable& t, Pred p) {
  for (size_t r = 0; r < t.size(); ++r)
    if (p(r)) return true;
  return false;
}
// Visits the whole table, unlike any_row, for the cases that ask for a number of rows and not just
// for one.
template <class Pred>
size_t count_rows(const CompactTable& t, Pred p) {
  size_t n = 0;
  for (size_t r = 0; r < t.size(); ++r) n += p(r) ? 1 : 0;
  return n;
}
// Recognises an enumeration by its exact form: a record of two keys, label and then raw, holding
// text and an integer. The order of the conditions matters, since the size is known to be 2 before
// the second key and value are read.
bool is_enum(const CellView& v) {
  return v.type() == CellType::Record && v.size() == 2 && v.keys()[0] == "label" && v.keys()[1] == "raw" &&
         v.at(0).type() == CellType::Text && v.at(1).type() == CellType::Int;
}
// Gives empty text for a null, a number or an enumeration, so a mixed column can be compared with
// a string without first asking for each cell's type.
std::string text_of(const CellView& v) { return v.type() == CellType::Text ? std::string(v.text()) : std::string(); }

// Reads from the same folder that options() passes to the generator, so a test's expectations and
// the world it examines rest on the same tables.
nlohmann::json config(const std::string& name) {
  return nlohmann::json::parse(fmk::read_file(config_dir() / name));
}

int64_t managed_club_uid(const World& w) { return w.summary.managed_club_uid; }
int64_t managed_team_id(const World& w) { return w.summary.managed_team_id; }

// Two separate generations have to agree byte for byte. Digests are compared so that a failure
// prints two short strings and not two saves. The third generation shows that the seed has an
// effect at all, which the equal pair alone would not prove.
TEST(GeneratorDeterminism, SameSeedAndProfileGiveTheSameBytes) {
  const std::string a = save_bytes(options(2710));
  const std::string b = save_bytes(options(2710));
  EXPECT_EQ(fmk::sha256_hex(a), fmk::sha256_hex(b));
  EXPECT_NE(fmk::sha256_hex(a), fmk::sha256_hex(save_bytes(options(99))));
}

// Names and ids of nations, competitions and leading clubs are part of the shipped configuration's
// assumptions: they must not move with the seed or the profile.
std::map<int64_t, std::string> anchors(const World& w) {
  std::map<int64_t, std::string> out;
  const auto& comps = w.tables.at("competitions");
  for (size_t r = 0; r < comps.size(); ++r) {
    // The first filled column in the order competition_id, uid, id gives the id, and the break
    // keeps a later one from replacing it. A row with none of them would be filed under 0.
    int64_t id = 0;
    for (const char* k : {"competition_id", "uid", "id"})
      if (!comps.at(r, k).is_null()) {
        id = comps.at(r, k).as_int();
        break;
      }
    std::string name(comps.at(r, "name").is_null() ? comps.at(r, "competition_name").text() : comps.at(r, "name").text());
    out[id] = name;
  }
  const auto& clubs = w.tables.at("clubs");
  for (size_t r = 0; r < clubs.size(); ++r) {
    const CellView uid = clubs.at(r, "uid").is_null() ? clubs.at(r, "club_uid") : clubs.at(r, "uid");
    // Leading clubs: those of the five anchor nations (ids 801 to 805).
    CellView nat = clubs.at(r, "nation_id");
    // nation_id comes either as a plain id or as a record whose first value is the id. Both are
    // reduced to one number here, so that clubs stored in the record form are not lost from the
    // anchors.
    const int64_t nation = nat.type() == CellType::Record ? nat.at(0).as_int() : nat.as_int();
    if (nation <= 805) out[uid.as_int()] = std::string(clubs.at(r, "name").text());
  }
  return out;
}

// Two small worlds of different seeds must have identical anchors. The demo world is only searched
// for each anchor of the small one, so it may hold further competitions and clubs without failing
// the test.
TEST(GeneratorDeterminism, AnchorsKeepNamesAndIdsAcrossSeedsAndProfiles) {
  const auto a = anchors(small());
  const auto b = anchors(generate(options(7)));
  EXPECT_EQ(a, b);
  const auto demo = anchors(generate(options(7, "demo")));
  for (const auto& [id, name] : a) {
    auto it = demo.find(id);
    // An assertion and not an expectation, because the next line would otherwise dereference the
    // end iterator.
    ASSERT_NE(it, demo.end()) << id << " " << name;
    EXPECT_EQ(it->second, name);
  }
  EXPECT_EQ(a.at(224), "Veltmark Premier Division");
  EXPECT_EQ(small().summary.managed_team_id, generate(options(7, "demo")).summary.managed_team_id);
}


// --- presence ---------------------------------------------------------------------------------------

TEST(GeneratorTables, EveryTableOfTheMapIsPresentWithItsColumns) {
  // Alternative column names stand side by side because a row fills just some of them: a null cell
  // is fine here, a missing column is not. A table with an empty list is checked only for having
  // rows. The match record columns come from the writer's own list, so a change there is followed
  // without an edit here.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"players", {"uid", "full_name", "name", "age", "birth_date", "gender", "competition_gender", "nation_id", "club_uid",
                   "club_name", "team_id", "team_uid", "team_slot", "loan_parent_club_uid", "loan_start", "loan_end",
                   "natural_positions", "accomplished_positions", "attributes", "personality", "ability", "current_ability",
                   "ca", "potential_ability", "potential", "pa", "reputation", "transfer_value", "transfer_value_state",
                   "home_grown_nation_ids", "contract", "team_club_uid", "team_club_name", "on_loan", "loan_parent_club_name"}},
      {"player_season_stats", {"player_uid", "team_id", "team_uid", "team_slot", "club_uid", "appearances", "kind",
                               "competition_id", "season_competition_id", "competition_uid", "season_competition_uid",
                               "competition_name", "season_competition_name", "competition_type", "competition_kind",
                               "minutes", "starts", "substitute_appearances", "average_rating", "data_flags", "goals",
                               "expected_goals_prevented", "pressures_completed", "shots_on_target_faced"}},
      {"clubs", {"uid", "club_uid", "full_name", "name", "club_name", "gender", "reputation", "nation_id", "teams"}},
      {"managed_clubs", {"club_uid", "club_name", "manager_name", "manager_staff_uid", "balance", "scouting_budget",
                         "scouting_budget_remaining"}},
      {"staff", {"uid", "staff_uid", "id", "full_name", "name", "age", "nation_id", "ability", "current_ability",
                 "potential_ability", "ca", "pa", "job", "job_title", "job_name", "staff_job", "job_code", "job_title_id",
                 "club_uid", "club_id", "club_name", "has_contract", "in_club_lists", "listed_club_uid", "contract",
                 "contract_start", "contract_end", "wage", "personality", "unknown", "staff_block_raw",
                 "staff_attributes_raw", "attribute_block_raw", "attributes", "block_40_values", "block_40_raw"}},
      {"nations", {"uid", "nation_id", "id", "full_name", "name", "short_name"}},
      {"competitions", {"competition_id", "uid", "id", "competition_uid", "database_id", "editor_database_id", "type",
                        "competition_type", "kind", "competition_class", "name", "competition_name", "level", "tier",
                        "division_level", "competition_level", "competition_tier", "tier_level", "tier_index"}},
      {"stages", {"competition_id", "database_id", "competition_database_id", "type", "competition_type", "kind",
                  "competition_class", "name", "competition_name"}},
      {"fixtures", {"id", "fixture_id", "match_key", "date", "competition_id", "competition_name", "home_team_id",
                    "away_team_id", "home_goals", "away_goals", "home_score", "away_score", "home_team_goals",
                    "away_team_goals", "played", "home_club_uid", "away_club_uid", "home_club_name", "away_club_name",
                    "home_team_name", "away_team_name", "home_club_short_name", "away_club_short_name", "stadium_name"}},
      {"league_tables", {"competition_id", "type", "competition_type", "kind", "competition_class", "rows"}},
      {"player_match_stats", {"player_uid", "player_name", "date", "competition_id", "opponent_team_id", "has_stats",
                              "position", "minutes", "goals", "assists", "rating", "fouls_made", "fouls",
                              "fouls_made_status", "fouls_status", "yellow_cards", "yellow_cards_status", "red_cards",
                              "red_cards_status", "left_at_minute", "substituted_off_minute", "sub_off_minute",
                              "came_on_at_minute", "substituted_on_minute", "sub_on_minute"}},
      {"tactics", {"club_uid", "name", "team_slot", "mentality", "unknown", "slots"}},
      {"selections", {"club_uid", "team_id", "team_slot", "substitute", "slot", "player_uid", "player_name"}},
      {"set_piece_takers", {"list_index", "team_id", "team_slot", "club_uid", "position", "player_uid", "player_name"}},
      {"finances", {"club_uid", "club_name", "month", "transfer_budget_allocated", "balance", "transfer_budget_remaining",
                    "wage_budget_weekly", "wage_payroll_weekly", "net", "net_transfers", "income_excluding_transfers",
                    "wage_bill", "expenditure_excluding_transfers", "total_income", "total_expenditure"}},
      {"training", {"club_uid"}},
      {"injuries", {"kind", "player_uid", "player_name", "date", "type_name", "severity", "cause"}},
      {"match_stats_cfg", fmsave::team_match_columns()},
      {"contracts", {}}, {"set_pieces", {}}, {"staff_lists", {}}, {"suspensions", {}}, {"sponsorships", {}},
      {"competition_rules", {}}, {"player_season_history", {}}, {"transfers", {}},
  };
  for (const auto& [name, cols] : expected) {
    SCOPED_TRACE(name);
    const CompactTable& t = table(small(), name);
    EXPECT_GT(t.size(), 0u);
    for (const auto& c : cols) EXPECT_GE(t.column_index(c), 0) << c;
  }
}

TEST(GeneratorTables, EveryTextIsValidUtf8) {
  // Names are cut into initials and joined; a cut inside a multi-byte letter would poison every file.
  for (const auto& [name, t] : small().tables) {
    for (size_t c = 0; c < t.ncols(); ++c)
      for (size_t r = 0; r < t.size(); ++r) {
        // The type is tested first because only text cells have text to validate. FAIL leaves the
        // test at the first bad cell, so one broken name that recurs through several tables is
        // reported once, with its table, column and row.
        const CellView v = t.at(r, c);
        if (v.type() == CellType::Text && !fmk::is_valid_utf8(v.text()))
          FAIL() << name << "." << t.columns()[c] << " row " << r << " is not UTF-8";
      }
  }
}

TEST(GeneratorTables, PlayersCarryEveryConfiguredAttributeAndThePersonality) {
  const CompactTable& p = table(small(), "players");
  const auto fields = config("fm27_field_status.json")["fields"];
  // Five names are required outright; the rest come from the configuration's keys that start with
  // "attribute.". That prefix is ten characters long, so substr(10) turns "attribute.pace" into
  // "pace". An attribute added to the configuration is therefore demanded of the generator without
  // a change here.
  std::vector<std::string> wanted = {"consistency", "important_matches", "injury_proneness", "versatility", "dirtiness"};
  for (auto it = fields.begin(); it != fields.end(); ++it)
    if (it.key().rfind("attribute.", 0) == 0) wanted.push_back(it.key().substr(10));
  const CellView attrs = p.at(0, "attributes");
  for (const auto& a : wanted) {
    // The type is asserted before the value is read, so a missing attribute stops the test with
    // its name. The range that follows includes both ends, 1 and 20.
    const CellView v = attrs.get(a);
    ASSERT_EQ(v.type(), CellType::Int) << a;
    EXPECT_GE(v.as_int(), 1) << a;
    EXPECT_LE(v.as_int(), 20) << a;
  }
  const CellView pers = p.at(0, "personality");
  for (const char* k : {"adaptability", "ambition", "loyalty", "pressure", "professionalism", "sportsmanship", "temperament", "controversy"})
    EXPECT_EQ(pers.get(k).type(), CellType::Int) << k;
}

// --- shapes -----------------------------------------------------------------------------------------

struct ShapeCase {
  // Printed when the shape is absent, so it has to say which table and which form to look for.
  const char* what;
  // Receives the world as an argument and keeps no state between calls, so the cases do not depend
  // on each other or on their order.
  std::function<bool(const World&)> holds;
};

// The codes that the clause case counts as release clauses. Code 3 is not among them, which is
// what lets that case use it as the decoy; adding 3 here would let the decoy pass for a release
// clause.
bool is_release_kind(int64_t k) { return k == 0 || k == 1 || k == 2 || k == 16 || k == 17 || k == 18; }

const std::vector<ShapeCase>& shape_cases() {
  // Each entry puts a yes-or-no question to a world. Most are built on any_row, so they say that a
  // form occurs somewhere and not how often; where a number matters, the entry counts for itself.
  // The list is built once and handed out by reference.
  static const std::vector<ShapeCase> cases = {
      // players
      {"players: gender as enumeration, as text and missing", [](const World& w) {
         const auto& t = table(w, "players");
         // A cell has one type, so the three forms need at least three different players. That is
         // why these are separate searches and not one predicate.
         return any_row(t, [&](size_t r) { return is_enum(t.at(r, "gender")); }) &&
                any_row(t, [&](size_t r) { return t.at(r, "gender").type() == CellType::Text; }) &&
                any_row(t, [&](size_t r) { return t.at(r, "gender").is_null(); });
       }},
      {"players: team given as team_uid instead of team_id", [](const World& w) {
         const auto& t = table(w, "players");
         // Both conditions must hold in the same row: a player without any team has a null team_id
         // too, but does not show the alternative column.
         return any_row(t, [&](size_t r) { return t.at(r, "team_id").is_null() && !t.at(r, "team_uid").is_null(); });
       }},
      {"players: side variants and empty position lists", [](const World& w) {
         const auto& t = table(w, "players");
         std::set<std::string> codes;
         bool empty = false;
         for (size_t r = 0; r < t.size(); ++r) {
           // An empty list sets the flag and adds no code. The codes are pooled over all players,
           // so the three side variants asked for below may come from three different people.
           const CellView l = t.at(r, "natural_positions");
           empty = empty || l.size() == 0;
           for (size_t i = 0; i < l.size(); ++i) codes.insert(std::string(l.at(i).text()));
         }
         return empty && codes.count("DCL") && codes.count("AMCR") && codes.count("STC");
       }},
      {"players: ability nested with either range key, and every flat form", [](const World& w) {
         const auto& t = table(w, "players");
         auto nested = [&](const char* key) {
           // The type is tested before the key, since a flat row has a null here and no keys to
           // search. Each range key needs a row of its own kind, so the helper is called once for
           // each spelling.
           return any_row(t, [&](size_t r) { const CellView a = t.at(r, "ability"); return a.type() == CellType::Record && has_key(a, key); });
         };
         auto flat = [&](const char* c, const char* p) {
           // A flat form counts only where the nested record is null and both columns of the pair
           // are filled in that row. "ca" is asked for with "pa" and again with "potential", so a
           // reader cannot tie one spelling of the ability to one spelling of the potential.
           return any_row(t, [&](size_t r) { return t.at(r, "ability").is_null() && !t.at(r, c).is_null() && !t.at(r, p).is_null(); });
         };
         return nested("potential_range") && nested("potential_range_values") && flat("current_ability", "potential_ability") &&
                flat("ca", "pa") && flat("ca", "potential");
       }},
      {"players: release clauses as numbers and enumerations, with a decoy kind", [](const World& w) {
         const auto& t = table(w, "players");
         bool plain = false, enm = false, decoy = false;
         for (size_t r = 0; r < t.size(); ++r) {
           const CellView c = t.at(r, "contract");
           if (c.is_null()) continue;
           const CellView cl = c.get("clauses");
           for (size_t i = 0; i < cl.size(); ++i) {
             const CellView k = cl.at(i).get("kind");
             // The comma keeps both updates under the one if. A plain kind of 16 sets plain, a
             // plain kind of 3 sets decoy and leaves plain as it was. The enumeration form is
             // judged by its raw number on the next line, not by its label.
             if (k.type() == CellType::Int) plain = plain || is_release_kind(k.as_int()), decoy = decoy || k.as_int() == 3;
             if (is_enum(k)) enm = enm || is_release_kind(k.get("raw").as_int());
           }
         }
         return plain && enm && decoy;
       }},
      {"players: contract kind and squad status are enumerations", [](const World& w) {
         const auto& t = table(w, "players");
         // Reads the first row alone, so the case needs the first player of the table to be under
         // contract.
         const CellView c = t.at(0, "contract");
         return is_enum(c.get("kind")) && is_enum(c.get("squad_status")) && c.get("wage").is_number() &&
                c.get("end").type() == CellType::Text;
       }},
      {"players: free agents without a club", [](const World& w) {
         const auto& t = table(w, "players");
         // Club and contract must both be null in the same row; a player who lacks just one of
         // them does not count towards the ten.
         return count_rows(t, [&](size_t r) { return t.at(r, "club_uid").is_null() && t.at(r, "contract").is_null(); }) >= 10;
       }},
      {"players: the managed club lends three and borrows one", [](const World& w) {
         const auto& t = table(w, "players");
         const int64_t m = managed_club_uid(w);
         // Lent out means that the managed club is the parent, the player's present club is
         // another one and on_loan is set. The null test stands first so that the parent is read
         // as a number only where there is one.
         const size_t out = count_rows(t, [&](size_t r) {
           return !t.at(r, "loan_parent_club_uid").is_null() && t.at(r, "loan_parent_club_uid").as_int() == m &&
                  t.at(r, "club_uid").as_int() != m && t.at(r, "on_loan").as_bool();
         });
         const size_t in = count_rows(t, [&](size_t r) {
           return !t.at(r, "loan_parent_club_uid").is_null() && t.at(r, "club_uid").as_int() == m;
         });
         // The number lent is exact, while the number borrowed is a lower limit, so a second
         // borrowed player would pass and a fourth one lent would not.
         return out == 3 && in >= 1;
       }},
      {"players: about thirty first-team players and three goalkeepers at the managed club", [](const World& w) {
         const auto& t = table(w, "players");
         const int64_t team = managed_team_id(w);
         size_t n = 0, gk = 0;
         for (size_t r = 0; r < t.size(); ++r) {
           // The team may stand in either column, so a row is dropped only when both are null or
           // the team is a different one. Comparing team_id alone would miss players stored with
           // team_uid.
           if (first(t, r, {"team_id", "team_uid"}).is_null() || first(t, r, {"team_id", "team_uid"}).as_int() != team) continue;
           ++n;
           const CellView np = t.at(r, "natural_positions");
           // A goalkeeper is counted by his first natural position alone. The size test protects
           // at(0) from an empty list, a form that the generator produces on purpose.
           gk += np.size() && np.at(0).text() == "GK";
         }
         return n >= 26 && n <= 32 && gk >= 2 && gk <= 4;
       }},
      {"players: the managed club has first, reserve and under-19 players", [](const World& w) {
         const auto& t = table(w, "players");
         std::set<int64_t> slots;
         for (size_t r = 0; r < t.size(); ++r)
           if (!t.at(r, "club_uid").is_null() && t.at(r, "club_uid").as_int() == managed_club_uid(w) && !t.at(r, "team_slot").is_null())
             slots.insert(t.at(r, "team_slot").as_int());
         // Compared as a whole set, so an unexpected fourth slot fails the case just as a missing
         // squad does. Rows without a slot were left out above.
         return slots == std::set<int64_t>{0, 1, 2};
       }},
      {"players: transfer value state as a map and as a scalar", [](const World& w) {
         const auto& t = table(w, "players");
         return any_row(t, [&](size_t r) { return t.at(r, "transfer_value_state").type() == CellType::Record; }) &&
                any_row(t, [&](size_t r) { return t.at(r, "transfer_value_state").type() == CellType::Text; });
       }},
      // clubs
      {"clubs: gender label and raw agree; women's clubs and clubs without gender", [](const World& w) {
         const auto& t = table(w, "clubs");
         bool women = false, unknown = false;
         for (size_t r = 0; r < t.size(); ++r) {
           const CellView g = t.at(r, "gender");
           // A club without a gender is one of the wanted forms, so it is noted and passed over.
           // Any other cell that is not an enumeration fails the case at once, whatever the
           // remaining rows hold.
           if (g.is_null()) { unknown = true; continue; }
           if (!is_enum(g)) return false;
           const bool wl = g.get("label").text() == "WOMEN";
           // Label and raw number must tell the same story: WOMEN exactly when raw is 1, and
           // otherwise the label must be MEN. WOMEN with 0, MEN with 1 or a third label all end
           // the case.
           if (wl != (g.get("raw").as_int() == 1) || (!wl && g.get("label").text() != "MEN")) return false;
           women = women || wl;
         }
         return women && unknown;
       }},
      {"clubs: uid or club_uid, nation id as value or record, teams with every key form", [](const World& w) {
         const auto& t = table(w, "clubs");
         std::set<std::string> id_keys, slot_keys;
         bool nation_record = false;
         for (size_t r = 0; r < t.size(); ++r) {
           nation_record = nation_record || t.at(r, "nation_id").type() == CellType::Record;
           const CellView teams = t.at(r, "teams");
           for (size_t i = 0; i < teams.size(); ++i) {
             // Relies on the order of keys in a team record: the id comes first under one of three
             // names, the slot second under one of two. The sets are compared whole below, so an
             // additional spelling fails as well as a lost one.
             id_keys.insert(teams.at(i).keys()[0]);
             slot_keys.insert(teams.at(i).keys()[1]);
           }
         }
         return any_row(t, [&](size_t r) { return t.at(r, "uid").is_null() && !t.at(r, "club_uid").is_null(); }) && nation_record &&
                id_keys == std::set<std::string>{"team_id", "uid", "id"} && slot_keys == std::set<std::string>{"slot", "team_slot"};
       }},
      {"clubs: some teams are listed by two clubs", [](const World& w) {
         const auto& t = table(w, "clubs");
         std::map<int64_t, int> owners;
         for (size_t r = 0; r < t.size(); ++r) {
           const CellView teams = t.at(r, "teams");
           // The id is read by place because its key varies between records. The count per id then
           // shows which teams are listed more than once; below, just those with a count of
           // exactly two qualify.
           for (size_t i = 0; i < teams.size(); ++i) owners[teams.at(i).at(0).as_int()] += 1;
         }
         return std::count_if(owners.begin(), owners.end(), [](const auto& kv) { return kv.second == 2; }) >= 3;
       }},
      {"clubs: one club's uid is another club's team id", [](const World& w) {
         const auto& t = table(w, "clubs");
         std::set<int64_t> team_ids, uids;
         for (size_t r = 0; r < t.size(); ++r) {
           uids.insert(first(t, r, {"uid", "club_uid"}).as_int());
           const CellView teams = t.at(r, "teams");
           for (size_t i = 0; i < teams.size(); ++i) team_ids.insert(teams.at(i).at(0).as_int());
         }
         // Each uid stands once in its set, so a number is counted once however many teams carry
         // it. Exactly one may be shared, and it must be the one that the summary names; a second,
         // accidental clash between ids fails the case.
         size_t shared = 0;
         for (int64_t u : uids) shared += team_ids.count(u);
         return shared == 1 && uids.count(w.summary.plants.club_uid_equal_to_team_id);
       }},
      // staff
      {"staff: job labels with spaces, a chairman and an empty label", [](const World& w) {
         const auto& t = table(w, "staff");
         std::set<std::string> labels;
         for (size_t r = 0; r < t.size(); ++r) labels.insert(std::string(t.at(r, "job").get("label").text()));
         for (const char* j : {"Physio", "Sports Scientist", "Goalkeeping Coach", "Fitness Coach", "Scout", "Analyst",
                               "Technical Director", "Head of Youth Development", "Director of Football", "Chairman", ""})
           if (!labels.count(j)) return false;
         return true;
       }},
      {"staff: unemployed, a wage missing under contract, contracts as map and empty", [](const World& w) {
         const auto& t = table(w, "staff");
         // Four forms, four searches. A filled contract is a record of three fields and an empty
         // one a record of none; the second is still a record and not a null cell, so a reader has
         // to handle it separately.
         return any_row(t, [&](size_t r) { return first(t, r, {"club_uid", "club_id"}).is_null(); }) &&
                any_row(t, [&](size_t r) { return t.at(r, "has_contract").as_bool() && t.at(r, "wage").is_null(); }) &&
                any_row(t, [&](size_t r) { return t.at(r, "contract").type() == CellType::Record && t.at(r, "contract").size() == 3; }) &&
                any_row(t, [&](size_t r) { return t.at(r, "contract").type() == CellType::Record && t.at(r, "contract").size() == 0; });
       }},
      {"staff: raw blocks under every key, with 25 values, a truth value, a text and a map", [](const World& w) {
         const auto& t = table(w, "staff");
         std::set<std::string> keys;
         bool short_block = false, truth = false, text = false, map = false;
         for (size_t r = 0; r < t.size(); ++r)
           for (const char* k : {"staff_block_raw", "staff_attributes_raw", "attribute_block_raw", "attributes", "block_40_values", "block_40_raw"}) {
             const CellView b = t.at(r, k);
             if (b.is_null()) continue;
             keys.insert(k);
             // Noted before the next line, which skips whatever is not a list and would otherwise
             // hide the map form.
             map = map || b.type() == CellType::Record;
             if (b.type() != CellType::List) continue;
             // One value fewer than the 26 that the job-group case takes for a full block. A
             // reader has to cope with both lengths.
             short_block = short_block || b.size() == 25;
             for (size_t i = 0; i < b.size(); ++i) {
               truth = truth || b.at(i).type() == CellType::Bool;
               text = text || b.at(i).type() == CellType::Text;
             }
           }
         return keys.size() == 6 && short_block && truth && text && map;
       }},
      {"staff: preference slots on both scales", [](const World& w) {
         const auto& t = table(w, "staff");
         bool low = false, high = false;
         for (size_t r = 0; r < t.size(); ++r) {
           // The conditional that follows picks one of the two flags and sets it: a value of 20
           // sets low, 21 sets high. Both scales must occur among the staff, so a reader cannot
           // settle on one from a single row.
           const int64_t v = t.at(r, "unknown").get("preference_slot_0").as_int();
           (v > 20 ? high : low) = true;
         }
         return low && high;
       }},
      {"staff: every job the block check looks for has enough rows with a full block", [](const World& w) {
         const auto& t = table(w, "staff");
         // The threshold comes from the configuration, so raising it there demands more staff of
         // the generator. A row counts only when staff_block_raw itself holds a list of exactly 26
         // values; blocks under the other keys and short ones are left out.
         const int need = config("staff_block_evidence.json")["minimum_job_group_n"].get<int>();
         std::map<std::string, int> n;
         for (size_t r = 0; r < t.size(); ++r) {
           const CellView b = t.at(r, "staff_block_raw");
           if (b.type() != CellType::List || b.size() != 26) continue;
           n[std::string(t.at(r, "job").get("label").text())] += 1;
         }
         // operator[] gives 0 for a job that no counted row holds, so an absent job falls short of
         // a positive minimum without a separate test.
         for (const char* j : {"Physio", "Sports Scientist", "Goalkeeping Coach", "Fitness Coach", "Scout", "Analyst",
                               "Technical Director", "Head of Youth Development", "Director of Football"})
           if (n[j] < need) return false;
         return true;
       }},
      {"staff: people at women's clubs and at clubs without a gender", [](const World& w) {
         const auto& c = table(w, "clubs");
         // Clubs are sorted by gender first, and the staff are then matched to the two sets. Each
         // table has two possible columns for the club's uid, so both sides go through first().
         std::set<int64_t> women, unknown;
         for (size_t r = 0; r < c.size(); ++r) {
           const int64_t uid = first(c, r, {"uid", "club_uid"}).as_int();
           const CellView g = c.at(r, "gender");
           if (g.is_null()) unknown.insert(uid);
           else if (g.get("raw").as_int() == 1) women.insert(uid);
         }
         const auto& t = table(w, "staff");
         auto at = [&](const std::set<int64_t>& clubs) {
           // The null test comes before the lookup, because unemployed staff have neither club
           // column filled.
           return any_row(t, [&](size_t r) { const CellView u = first(t, r, {"club_uid", "club_id"}); return !u.is_null() && clubs.count(u.as_int()); });
         };
         return at(women) && at(unknown);
       }},
      {"staff: every id, ability and job key form", [](const World& w) {
         const auto& t = table(w, "staff");
         // One filled cell is enough for a column to count as used. Each spelling must occur
         // somewhere, so that a reader which forgets one of them meets a row it cannot read.
         auto used = [&](const char* c) { return any_row(t, [&](size_t r) { return !t.at(r, c).is_null(); }); };
         for (const char* c : {"uid", "staff_uid", "id", "ability", "current_ability", "potential_ability", "ca", "pa",
                               "job_title", "job_name", "staff_job", "job_code", "job_title_id", "club_uid", "club_id"})
           if (!used(c)) return false;
         // At least one personality value is stored as a fraction, whereas the player test expects
         // whole numbers in the same kind of record.
         return any_row(t, [&](size_t r) { return t.at(r, "personality").get("adaptability").type() == CellType::Float; });
       }},
      {"nations: every id and name form", [](const World& w) {
         const auto& t = table(w, "nations");
         auto used = [&](const char* c) { return any_row(t, [&](size_t r) { return !t.at(r, c).is_null(); }); };
         // The last condition asks for a nation that has just the second name column filled.
         // Without such a row a reader that ignored the fallback would go unnoticed.
         return used("uid") && used("nation_id") && used("id") && used("full_name") &&
                any_row(t, [&](size_t r) { return t.at(r, "full_name").is_null() && !t.at(r, "name").is_null(); });
       }},
      {"clubs and players: names under their alternative keys", [](const World& w) {
         const auto& c = table(w, "clubs");
         const auto& p = table(w, "players");
         // Each name column must be null in some row, which forces a reader to try the
         // alternatives. For players the fallback must also be filled in the same row.
         return any_row(c, [&](size_t r) { return c.at(r, "full_name").is_null(); }) &&
                any_row(c, [&](size_t r) { return c.at(r, "club_name").is_null(); }) &&
                any_row(p, [&](size_t r) { return p.at(r, "full_name").is_null() && !p.at(r, "name").is_null(); });
       }},
      {"league tables and records: types under every key, blocks without a mask", [](const World& w) {
         const auto& t = table(w, "league_tables");
         for (const char* k : {"type", "competition_type", "kind", "competition_class"})
           if (!any_row(t, [&](size_t r) { return !t.at(r, k).is_null(); })) return false;
         const auto& rec = table(w, "match_stats_cfg");
         // A block without a mask counts only when its own record reports a missing position mask
         // in missing_counts. The data and the record's account of its gaps are thus tested
         // together and not in separate rows.
         return any_row(rec, [&](size_t r) {
           const CellView b = rec.at(r, "players");
           for (size_t i = 0; i < b.size(); ++i)
             if (b.at(i).get("position_mask").is_null()) return rec.at(r, "missing_counts").get("position_mask").as_int() > 0;
           return false;
         });
       }},
      // competitions and stages
      {"competitions: every id and database id form, a cup type, a shared name", [](const World& w) {
         const auto& t = table(w, "competitions");
         std::map<std::string, int> names;
         bool cup = false;
         for (size_t r = 0; r < t.size(); ++r) {
           names[std::string(first(t, r, {"name", "competition_name"}).text())] += 1;
           for (const char* k : {"type", "competition_type", "kind", "competition_class"}) {
             // A null column becomes empty text and matches nothing, so all four type columns can
             // go through the same steps. Lower-casing lets "Cup" and "CUP" both be found as
             // "cup".
             std::string v = text_of(t.at(r, k));
             std::transform(v.begin(), v.end(), v.begin(), ::tolower);
             cup = cup || v.find("cup") != std::string::npos;
           }
         }
         auto used = [&](const char* c) { return any_row(t, [&](size_t r) { return !t.at(r, c).is_null(); }); };
         // A shared name means one borne by exactly two rows, so that a competition's name alone
         // cannot identify it.
         return used("uid") && used("id") && used("competition_id") && used("editor_database_id") && used("database_id") &&
                cup && std::any_of(names.begin(), names.end(), [](const auto& kv) { return kv.second == 2; });
       }},
      {"competitions: division levels under several keys", [](const World& w) {
         const auto& t = table(w, "competitions");
         // Counts the spellings in use and not the rows: any_row adds 1 for a column that is
         // filled anywhere and 0 for one that is null throughout. Three of the seven are enough.
         int keys = 0;
         for (const char* k : {"level", "tier", "division_level", "competition_level", "competition_tier", "tier_level", "tier_index"})
           keys += any_row(t, [&](size_t r) { return !t.at(r, k).is_null(); });
         return keys >= 3;
       }},
      {"stages: a stage type that makes a cup of a competition that does not say so", [](const World& w) {
         const auto& s = table(w, "stages");
         // Only the stage side is examined: competition 602 must have a stage whose type is
         // exactly "Cup". The database id is asked for separately, so it may come from a different
         // stage.
         return any_row(s, [&](size_t r) { return s.at(r, "competition_id").as_int() == 602 && text_of(s.at(r, "type")) == "Cup"; }) &&
                any_row(s, [&](size_t r) { return !s.at(r, "competition_database_id").is_null(); });
       }},
      // fixtures
      {"fixtures: future, played without score, every key and goal form, empty names", [](const World& w) {
         const auto& t = table(w, "fixtures");
         // Dates are text with the year first, so comparing strings puts them in order of time.
         // "2026-11-30" sorts before "2027-01-14" without any parsing.
         const std::string today = (*w.summary.info)["game_date"].get<std::string>();
         auto used = [&](const char* c) { return any_row(t, [&](size_t r) { return !t.at(r, c).is_null(); }); };
         return any_row(t, [&](size_t r) { return std::string(t.at(r, "date").text()) > today && !t.at(r, "played").as_bool(); }) &&
                any_row(t, [&](size_t r) {
                  // Marked as played, yet none of the three goal columns is filled.
                  // season_results() finds the scores of such fixtures in the summary's plants.
                  return t.at(r, "played").as_bool() && first(t, r, {"home_goals", "home_score", "home_team_goals"}).is_null();
                }) &&
                used("id") && used("fixture_id") && used("match_key") && used("home_score") && used("home_team_goals") &&
                any_row(t, [&](size_t r) { return t.at(r, "competition_name").text().empty(); });
       }},
      {"fixtures: a key used twice", [](const World& w) {
         const auto& t = table(w, "fixtures");
         std::map<std::string, int> keys;
         // The key is compared in its JSON form, which keeps a number and a text apart: 7 stays 7,
         // while the text becomes "7" with its quotes. Two rows therefore clash only when both
         // type and value agree, and at least two keys must be used that way.
         for (size_t r = 0; r < t.size(); ++r) keys[first(t, r, {"match_key", "fixture_id", "id"}).to_json().dump()] += 1;
         return std::count_if(keys.begin(), keys.end(), [](const auto& kv) { return kv.second > 1; }) >= 2;
       }},
      // league tables
      {"league tables: fragments, split rounds, own ids, reserve slots, every position key", [](const World& w) {
         const auto& t = table(w, "league_tables");
         std::set<std::string> pos_keys;
         bool fragment = false, reserve = false;
         std::set<int64_t> ids;
         for (size_t r = 0; r < t.size(); ++r) {
           const CellView rows = t.at(r, "rows");
           // A table of a single row is what counts as a fragment, the same limit by which the
           // league sums leave such tables out.
           fragment = fragment || rows.size() == 1;
           ids.insert(t.at(r, "competition_id").as_int());
           for (size_t i = 0; i < rows.size(); ++i) {
             for (const char* k : {"position", "league_position", "rank"})
               if (has_key(rows.at(i), k)) pos_keys.insert(k);
             // Not each row carries a team_slot, so the key is looked for before its value is
             // read. A slot other than 0 marks a side other than the first team.
             reserve = reserve || (has_key(rows.at(i), "team_slot") && rows.at(i).get("team_slot").as_int() != 0);
           }
         }
         // The three ids are those that the league sums translate to the fixtures' competitions:
         // 30101 and 30102 belong to 301, and 100225 belongs to 225. If one changes, the mapping
         // there has to change with it.
         return fragment && reserve && pos_keys.size() == 3 && ids.count(30101) && ids.count(30102) && ids.count(100225);
       }},
      {"league tables: an 18-team table whose fixtures hold a foreign guest", [](const World& w) {
         const auto& t = table(w, "league_tables");
         const auto& f = table(w, "fixtures");
         const int64_t guest = w.summary.plants.guest_team_id;
         // The table has exactly 18 rows, while a fixture of the same competition has the guest as
         // its away side. Teams counted from fixtures and teams counted from the table can
         // therefore differ.
         return any_row(t, [&](size_t r) { return t.at(r, "competition_id").as_int() == 302 && t.at(r, "rows").size() == 18; }) &&
                any_row(f, [&](size_t r) { return f.at(r, "competition_id").as_int() == 302 && f.at(r, "away_team_id").as_int() == guest; });
       }},
      // matches
      {"player matches: several position bits, a plain number, no stats, every minute key", [](const World& w) {
         const auto& t = table(w, "player_match_stats");
         auto used = [&](const char* c) { return any_row(t, [&](size_t r) { return !t.at(r, c).is_null(); }); };
         return any_row(t, [&](size_t r) { return t.at(r, "position").type() == CellType::Int; }) &&
                any_row(t, [&](size_t r) {
                  const CellView p = t.at(r, "position");
                  // Counts the bits set in the raw mask: 5 is 101 in binary and has two, so it
                  // stands for a player recorded in two positions. The cast to unsigned makes the
                  // bit count independent of the sign.
                  return is_enum(p) && __builtin_popcountll(static_cast<uint64_t>(p.get("raw").as_int())) >= 2;
                }) &&
                any_row(t, [&](size_t r) { return !t.at(r, "has_stats").as_bool(); }) && used("fouls") && used("fouls_made") &&
                used("fouls_status") && used("substituted_off_minute") && used("sub_off_minute") && used("left_at_minute") &&
                used("came_on_at_minute") && used("substituted_on_minute") && used("sub_on_minute") &&
                any_row(t, [&](size_t r) { return t.at(r, "yellow_cards_status").is_null(); });
       }},
      {"player matches: players of other clubs and the managed club's loanees", [](const World& w) {
         const auto& t = table(w, "player_match_stats");
         const auto& p = table(w, "players");
         std::map<int64_t, int64_t> club;
         // Free agents are filed under club 0. The map has to be complete before the match rows
         // are read, since they name only the player.
         for (size_t r = 0; r < p.size(); ++r) club[p.at(r, "uid").as_int()] = p.at(r, "club_uid").is_null() ? 0 : p.at(r, "club_uid").as_int();
         std::set<int64_t> clubs;
         // operator[] also yields 0 for a player who is not in the table, so he shares one entry
         // with the free agents. The managed club and at least two further entries must appear.
         for (size_t r = 0; r < t.size(); ++r) clubs.insert(club[t.at(r, "player_uid").as_int()]);
         return clubs.count(managed_club_uid(w)) && clubs.size() >= 3;
       }},
      // tactics
      {"tactics: a reserve tactic, a missing instruction byte, role bits of none and two roles", [](const World& w) {
         const auto& t = table(w, "tactics");
         bool reserve = false, missing07 = false, zero = false, multi = false, two_units = false, no_units = false;
         for (size_t r = 0; r < t.size(); ++r) {
           if (t.at(r, "club_uid").as_int() != managed_club_uid(w)) continue;
           reserve = reserve || t.at(r, "team_slot").as_int() == 1;
           // The absent key is the shape, which is why this does not ask for its value: a key that
           // is there but holds null would not qualify.
           missing07 = missing07 || !has_key(t.at(r, "unknown"), "team_instruction_07");
           const CellView slots = t.at(r, "slots");
           for (size_t i = 0; i < slots.size(); ++i) {
             const CellView u = slots.at(i).get("unknown");
             for (const char* k : {"in_possession_role_bits", "out_of_possession_role_bits"}) {
               // A mask of 0 means no role bits and two or more set bits mean several roles. The
               // test that decodes the slots allows for one slot of each sort when it counts its
               // matched patterns.
               const auto bits = static_cast<uint64_t>(u.get(k).as_int());
               zero = zero || bits == 0;
               multi = multi || __builtin_popcountll(bits) >= 2;
             }
             // The number of setting units varies: two in possession in one slot, none out of
             // possession in another. Code that reads the last unit must therefore look at the
             // size first.
             two_units = two_units || slots.at(i).get("in_possession_settings").size() == 2;
             no_units = no_units || slots.at(i).get("out_of_possession_settings").size() == 0;
           }
         }
         return reserve && missing07 && zero && multi && two_units && no_units && is_enum(t.at(0, "mentality"));
       }},
      {"tactics: two saved tactics with the same in-possession positions", [](const World& w) {
         const auto& t = table(w, "tactics");
         std::map<std::vector<int64_t>, int> shapes;
         for (size_t r = 0; r < t.size(); ++r) {
           if (t.at(r, "club_uid").as_int() != managed_club_uid(w)) continue;
           std::vector<int64_t> masks;
           const CellView slots = t.at(r, "slots");
           // The masks are collected in slot order and the whole list is the map's key, so two
           // tactics count as the same shape only when each slot agrees with its counterpart.
           for (size_t i = 0; i < slots.size(); ++i) masks.push_back(slots.at(i).get("in_possession_mask").as_int());
           shapes[masks] += 1;
         }
         return std::any_of(shapes.begin(), shapes.end(), [](const auto& kv) { return kv.second >= 2; });
       }},
      // squad lists
      {"selections: eleven starters, a bench and named extras for the managed first team", [](const World& w) {
         const auto& t = table(w, "selections");
         // The configuration says from which substitute slot the extras begin, so the test moves
         // with it: slots below that number are the bench, that number and those above it are
         // extras.
         const int extras = config("fm27_field_status.json")["fields"]["selection.raw_extras"]["extras_from_substitute_slot"].get<int>();
         size_t starters = 0, bench = 0, beyond = 0;
         for (size_t r = 0; r < t.size(); ++r) {
           if (t.at(r, "team_id").as_int() != managed_team_id(w)) continue;
           // A null flag is read as a starter. The last condition of the case demands that such a
           // row exists, so a reader that expects false for a starter meets the other form.
           const bool sub = !t.at(r, "substitute").is_null() && t.at(r, "substitute").as_bool();
           if (!sub) ++starters;
           else if (t.at(r, "slot").as_int() >= extras) ++beyond;
           else ++bench;
         }
         return starters == 11 && bench >= 5 && beyond >= 1 && any_row(t, [&](size_t r) { return t.at(r, "substitute").is_null(); });
       }},
      {"set-piece takers: every team, a list the tables do not name, positions 0 and empty", [](const World& w) {
         const auto& t = table(w, "set_piece_takers");
         std::set<int64_t> lists, teams;
         for (size_t r = 0; r < t.size(); ++r) lists.insert(t.at(r, "list_index").as_int()), teams.insert(t.at(r, "team_id").as_int());
         const auto configured = config("fm27_set_piece_taker_lists.json")["lists"];
         bool unknown = false;
         // The configuration's keys are text, so the index is turned into text before the lookup.
         // One list without an entry is enough.
         for (int64_t l : lists) unknown = unknown || !configured.contains(std::to_string(l));
         return unknown && teams.size() > 100 && any_row(t, [&](size_t r) { return t.at(r, "position").is_null(); }) &&
                any_row(t, [&](size_t r) { return !t.at(r, "position").is_null() && t.at(r, "position").as_int() == 0; });
       }},
      // money, injuries
      {"finances: the managed club's months out of order, with a missing value", [](const World& w) {
         const auto& t = table(w, "finances");
         std::vector<std::string> months;
         bool missing = false;
         for (size_t r = 0; r < t.size(); ++r)
           if (t.at(r, "club_uid").as_int() == managed_club_uid(w)) {
             months.emplace_back(t.at(r, "month").text());
             missing = missing || t.at(r, "wage_payroll_weekly").is_null();
           }
         // Months are text with the year first, so an unsorted list means that the rows are not in
         // order of time. A reader that took the last row for the latest month would be misled,
         // and this case keeps that trap in the world.
         return months.size() >= 3 && !std::is_sorted(months.begin(), months.end()) && missing;
       }},
      {"injuries: typed as enumeration and text, other kinds, a loaned-out player", [](const World& w) {
         const auto& t = table(w, "injuries");
         const auto& p = table(w, "players");
         // A player belongs to this set when the managed club is his parent, whatever club he is
         // at now. One of them must be injured, so a reader that takes only the present squad
         // would lose an injury.
         std::set<int64_t> loaned;
         for (size_t r = 0; r < p.size(); ++r)
           if (!p.at(r, "loan_parent_club_uid").is_null() && p.at(r, "loan_parent_club_uid").as_int() == managed_club_uid(w))
             loaned.insert(p.at(r, "uid").as_int());
         return any_row(t, [&](size_t r) { return is_enum(t.at(r, "kind")) && t.at(r, "kind").get("label").text() == "InjuryKind.TYPED"; }) &&
                any_row(t, [&](size_t r) { return text_of(t.at(r, "kind")) == "InjuryKind.TYPED"; }) &&
                any_row(t, [&](size_t r) { return text_of(t.at(r, "kind")) == "InjuryKind.ILLNESS"; }) &&
                any_row(t, [&](size_t r) { return loaned.count(t.at(r, "player_uid").as_int()) > 0; });
       }},
      // season statistics
      {"season rows: every kind form and competition reference, rows without team id, flags", [](const World& w) {
         const auto& t = table(w, "player_season_stats");
         std::set<std::string> kinds;
         for (size_t r = 0; r < t.size(); ++r) kinds.emplace(t.at(r, "kind").text());
         auto used = [&](const char* c) { return any_row(t, [&](size_t r) { return !t.at(r, c).is_null(); }); };
         // Kinds are compared as written, prefix and case included; the test of the season sums
         // strips both. The remaining conditions ask for each way of naming the competition, for a
         // row with neither team column filled, and for a row without goals.
         return kinds.count("SeasonStatKind.LEAGUE") && kinds.count("overall") && kinds.count("cup") && kinds.count("continental") &&
                used("season_competition_id") && used("competition_uid") && used("season_competition_uid") &&
                used("competition_name") && used("season_competition_name") && used("competition_kind") && used("team_uid") &&
                any_row(t, [&](size_t r) { return t.at(r, "team_id").is_null() && t.at(r, "team_uid").is_null(); }) &&
                any_row(t, [&](size_t r) {
                  return text_of(t.at(r, "data_flags")).find("pressures_completed_exceeds_pressures_attempted") != std::string::npos;
                }) &&
                any_row(t, [&](size_t r) { return t.at(r, "goals").is_null(); });
       }},
      // match records
      {"match records: keys that are not digits, an empty competition name, the developer check's values", [](const World& w) {
         const auto& t = table(w, "match_stats_cfg");
         std::set<double> values;
         bool letters = false, empty = false;
         for (size_t r = 0; r < t.size(); ++r) {
           const std::string key(t.at(r, "record_key").text());
           // For a key of digits alone the search finds nothing and returns npos, so any other
           // character sets the flag. Converting record keys to numbers would fail on such a
           // record.
           letters = letters || key.find_first_not_of("0123456789") != std::string::npos;
           empty = empty || t.at(r, "competition_name").text().empty();
           const CellView tot = t.at(r, "totals");
           if (t.at(r, "team_id").as_int() == managed_team_id(w))
             for (size_t i = 0; i < tot.size(); ++i) values.insert(tot.at(i).as_double());
         }
         // The three values may come from different records and different totals; they are only
         // required to occur among the managed team's. Exact comparison of doubles works here
         // because whole numbers of this size are stored without rounding.
         return letters && empty && values.count(59) && values.count(75) && values.count(80);
       }},
  };
  return cases;
}

TEST(GeneratorShapes, TheSmallWorldHoldsEveryShapeTheMapLists) {
  // All cases look at the same shared world. Expectations let the loop go on after a failure, so
  // one run lists all the shapes that are missing.
  for (const auto& c : shape_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.holds(small())) << c.what;
  }
}

// The counterpart of the shape case that wants three level columns in use: with the option off,
// not one cell of the seven may be filled.
TEST(GeneratorShapes, DivisionLevelsCanBeLeftOut) {
  auto o = options(2710);
  o.division_levels = false;
  const World w = generate(o);
  const auto& t = table(w, "competitions");
  for (const char* k : {"level", "tier", "division_level", "competition_level", "competition_tier", "tier_level", "tier_index"})
    EXPECT_FALSE(any_row(t, [&](size_t r) { return !t.at(r, k).is_null(); })) << k;
}

// --- sums -------------------------------------------------------------------------------------------

// The id of a competition row, as the import reads it.
int64_t competition_id_of(const CompactTable& c, size_t r) { return first(c, r, {"competition_id", "uid", "id"}).as_int(); }

// Scored fixtures of the season, each once; planted unscored fixtures take their score from the plants.
struct Result {
  // The competition is the fixture's own id. A league table may carry a different one, and the
  // league test does the translation.
  int64_t comp, home, away;
  int hg, ag;
  std::string date;
};
std::vector<Result> season_results(const World& w) {
  const auto& f = table(w, "fixtures");
  const std::string today = (*w.summary.info)["game_date"].get<std::string>();
  std::map<int64_t, std::pair<int, int>> hidden;
  // Scores that the fixtures table withholds, by fixture id. The league tables do count these
  // matches, so leaving them out would make the sums come up short.
  for (const auto& s : w.summary.plants.unscored_fixtures) hidden[s.fixture_id] = {s.home_goals, s.away_goals};
  std::set<std::string> seen;
  std::vector<Result> out;
  for (size_t r = 0; r < f.size(); ++r) {
    const std::string date(f.at(r, "date").text());
    // The window includes 1 July 2026 and excludes today, so last season's matches and today's do
    // not enter the sums.
    if (date < "2026-07-01" || date >= today) continue;
    const CellView key = first(f, r, {"match_key", "fixture_id", "id"});
    // A key can be used by two different fixtures, so the home team is made part of the identity.
    // Key 7 with home teams 10 and 20 gives "7/10" and "7/20", and both stay; a second row with
    // key 7 and home team 10 is dropped as a repeat.
    const std::string ident = key.to_json().dump() + "/" + std::to_string(f.at(r, "home_team_id").as_int());
    if (!seen.insert(ident).second) continue;
    Result x{f.at(r, "competition_id").as_int(), f.at(r, "home_team_id").as_int(), f.at(r, "away_team_id").as_int(), 0, 0, date};
    const CellView hg = first(f, r, {"home_goals", "home_score", "home_team_goals"});
    if (hg.is_null()) {
      // The plants hold numeric ids, while the key may be stored as text. stoll throws if such a
      // text does not start with a number.
      const int64_t id = key.type() == CellType::Text ? std::stoll(std::string(key.text())) : key.as_int();
      // A fixture without a score in either place cannot be added up and is left out.
      if (!hidden.count(id)) continue;
      x.hg = hidden[id].first;
      x.ag = hidden[id].second;
    } else {
      x.hg = static_cast<int>(hg.as_int());
      x.ag = static_cast<int>(first(f, r, {"away_goals", "away_score", "away_team_goals"}).as_int());
    }
    out.push_back(x);
  }
  return out;
}

// Recomputes matches played, goals for and goals against from season_results() and compares them
// with each row of each full table. A match counts only when both teams stand in the table, which
// keeps games against outsiders out of the sums.
TEST(GeneratorSums, LeagueTablesAgreeWithTheScoredFixturesOfTheirCompetition) {
  const World& w = small();
  const auto results = season_results(w);
  // Standings whose id is not the fixtures' own: the stage id of a division and the split rounds.
  const std::map<int64_t, int64_t> fixture_comp = {{100225, 225}, {30101, 301}, {30102, 301}};
  const auto& lt = table(w, "league_tables");
  size_t checked = 0;
  for (size_t r = 0; r < lt.size(); ++r) {
    const int64_t id = lt.at(r, "competition_id").as_int();
    const CellView rows = lt.at(r, "rows");
    if (rows.size() < 2) continue;  // a fragment
    // A table without an entry in the map uses its own id, so only the exceptions have to be
    // listed.
    const int64_t comp = fixture_comp.count(id) ? fixture_comp.at(id) : id;
    const bool split_round = id == 30101 || id == 30102;
    std::set<int64_t> teams;
    for (size_t i = 0; i < rows.size(); ++i) teams.insert(rows.at(i).get("team_id").as_int());
    // For each team: matches, goals scored and goals conceded, in that order.
    std::map<int64_t, std::array<int, 3>> got;
    for (const auto& x : results) {
      if (x.comp != comp || !teams.count(x.home) || !teams.count(x.away)) continue;
      // Both split tables draw on competition 301. The date keeps its matches before 10 December
      // out of their sums, since those tables count from the split onwards.
      if (split_round && x.date < "2026-12-10") continue;
      // One match feeds both teams, with the goals swapped for the second. A 2-1 gives the home
      // side 1, 2, 1 and the away side 1, 1, 2.
      got[x.home][0] += 1, got[x.home][1] += x.hg, got[x.home][2] += x.ag;
      got[x.away][0] += 1, got[x.away][1] += x.ag, got[x.away][2] += x.hg;
    }
    // Starts above any possible total so that the first row passes. Rows without a points key are
    // skipped and leave the value alone, and equal points are allowed.
    int last_points = 1 << 30;
    for (size_t i = 0; i < rows.size(); ++i) {
      const CellView row = rows.at(i);
      const int64_t team = row.get("team_id").as_int();
      SCOPED_TRACE(std::to_string(id) + " team " + std::to_string(team));
      // A team without a counted match reads as zeros through operator[], so its row must then
      // show 0 as well.
      EXPECT_EQ(row.get("played").as_int(), got[team][0]);
      EXPECT_EQ(row.get("goals_for").as_int(), got[team][1]);
      EXPECT_EQ(row.get("goals_against").as_int(), got[team][2]);
      if (has_key(row, "points")) {
        EXPECT_LE(row.get("points").as_int(), last_points);  // standings in order
        last_points = static_cast<int>(row.get("points").as_int());
      }
    }
    ++checked;
  }
  // Without a minimum the test would also pass on a world whose tables were all fragments.
  EXPECT_GE(checked, 20u);
}

TEST(GeneratorSums, OverallSeasonRowsAreTheSumOfTheCompetitionRows) {
  const World& w = small();
  const auto& t = table(w, "player_season_stats");
  const auto& players = table(w, "players");
  // Some season rows name no team. For those the player's present team is used, so that they join
  // the other rows of that player and team.
  std::map<int64_t, int64_t> player_team;
  for (size_t r = 0; r < players.size(); ++r) {
    const CellView team = first(players, r, {"team_id", "team_uid"});
    player_team[players.at(r, "uid").as_int()] = team.is_null() ? 0 : team.as_int();
  }
  std::vector<std::string> counts;
  // The statistics are "starts" and whatever stands after data_flags, so the choice depends on the
  // order of the columns. The exact number asserted next makes a column that was added or moved
  // show up here and not as an odd sum later.
  for (const auto& c : t.columns())
    if (c == "starts" || (t.column_index(c) > t.column_index("data_flags"))) counts.push_back(c);
  ASSERT_EQ(counts.size(), 57u);
  using Key = std::pair<int64_t, int64_t>;
  std::map<Key, std::map<std::string, double>> overall, parts;
  std::map<Key, int> overall_rows;
  for (size_t r = 0; r < t.size(); ++r) {
    const int64_t player = t.at(r, "player_uid").as_int();
    const CellView team = first(t, r, {"team_id", "team_uid"});
    // The sums are kept per player and team, so someone who changed clubs has separate totals. A
    // row with neither team column goes to the team found above, or to 0 if he has none.
    const Key k{player, team.is_null() ? player_team[player] : team.as_int()};
    std::string kind(t.at(r, "kind").text());
    // When there is no dot, rfind returns npos and adding 1 wraps it to 0, so the whole text is
    // kept: "overall" stays as it is, while "SeasonStatKind.LEAGUE" becomes "LEAGUE". Lower-casing
    // then puts both spellings on one footing.
    kind = kind.substr(kind.rfind('.') + 1);
    std::transform(kind.begin(), kind.end(), kind.begin(), ::tolower);
    // A reference, so that the loop below adds into the map itself. Null cells add nothing and
    // create no entry.
    auto& dst = kind == "overall" ? overall[k] : parts[k];
    if (kind == "overall") overall_rows[k] += 1;
    for (const auto& c : counts)
      if (!t.at(r, c).is_null()) dst[c] += t.at(r, c).as_double();
  }
  const auto& plants = w.summary.plants;
  // These players break the sums on purpose and are named by the summary. The test leaves out all
  // their statistics, not just the planted one.
  std::set<int64_t> planted(plants.pressure_flag_players.begin(), plants.pressure_flag_players.end());
  planted.insert(plants.null_goals_player);
  size_t split = 0;
  for (const auto& [k, sums] : overall) {
    // Overall figures may be split over two rows for the same player and team. Both were added up
    // before this comparison, and at least one such pair has to exist, or the adding would go
    // untested.
    split += overall_rows[k] == 2;
    // Has to come before the comparison: sums.at() throws for a statistic that was null in all of
    // a player's overall rows.
    if (planted.count(k.first)) continue;
    for (const auto& c : counts) ASSERT_NEAR(sums.at(c), parts[k][c], 1e-6) << k.first << " " << c;
  }
  EXPECT_GE(split, 1u);
  // Competition rows of a player and team without any overall row would leave an additional entry
  // in parts, which the loop above never visits.
  EXPECT_EQ(overall.size(), parts.size());
}

// A team's record totals are the sums over its players: the player blocks of the record and, for
// the managed first team, the players' match rows.
TEST(GeneratorSums, TeamRecordTotalsAgreeWithTheirPlayers) {
  const World& w = small();
  const auto& rec = table(w, "match_stats_cfg");
  for (size_t r = 0; r < rec.size(); ++r) {
    const CellView blocks = rec.at(r, "players");
    int64_t passes = 0;
    for (size_t i = 0; i < blocks.size(); ++i) passes += blocks.at(i).get("passes_attempted").as_int();
    // Passes are the one statistic compared with the record's own blocks. For the managed team,
    // goals, fouls and yellow cards are compared further down with rows from a different table.
    ASSERT_EQ(passes, rec.at(r, "totals").get("passes_attempted").as_int()) << rec.at(r, "record_key").text();
    ASSERT_EQ(rec.at(r, "players_recorded").as_int(), static_cast<int64_t>(blocks.size()));
  }
  // The managed first team's matches, by (competition name, home, away).
  const auto& comps = table(w, "competitions");
  const auto& names = *w.summary.competition_names;
  // Match records name their competition by text and player rows by id, so this map joins the two.
  // The summary's names are looked up by database id; a competition that has none there goes by
  // the name in the table.
  std::map<int64_t, std::string> comp_name;
  for (size_t r = 0; r < comps.size(); ++r) {
    const CellView db = first(comps, r, {"database_id", "editor_database_id"});
    const std::string key = db.is_null() ? "" : std::to_string(db.as_int());
    comp_name[competition_id_of(comps, r)] =
        names.contains(key) ? names[key].get<std::string>() : std::string(first(comps, r, {"name", "competition_name"}).text());
  }
  std::map<std::tuple<std::string, int64_t, int64_t>, std::map<std::string, int64_t>> managed;
  const int64_t team = managed_team_id(w);
  // Planted records: implausible ones, and friendlies, which have no fixture and no player rows.
  std::set<std::string> skip(w.summary.plants.implausible_record_keys.begin(), w.summary.plants.implausible_record_keys.end());
  skip.insert(w.summary.plants.unmatched_record_keys.begin(), w.summary.plants.unmatched_record_keys.end());
  for (size_t r = 0; r < rec.size(); ++r) {
    if (rec.at(r, "team_id").as_int() != team || skip.count(std::string(rec.at(r, "record_key").text()))) continue;
    const CellView tot = rec.at(r, "totals");
    // Side 0 is the home team, so its goals are the first half of the score.
    const bool home = rec.at(r, "side").as_int() == 0;
    // Assigned and not added, so a competition name with its home and away team has to belong to a
    // single record; a second one with the same three would replace the first.
    managed[{std::string(rec.at(r, "competition_name").text()), rec.at(r, "home_team_id").as_int(), rec.at(r, "away_team_id").as_int()}] = {
        {"goals", home ? rec.at(r, "home_goals").as_int() : rec.at(r, "away_goals").as_int()},
        {"fouls", tot.get("fouls_made").as_int()},
        {"yellows", tot.get("yellow_cards").as_int()}};
  }
  // Player rows, grouped by the match they belong to.
  const auto& pm = table(w, "player_match_stats");
  const auto& players = table(w, "players");
  // The first team's players now, and those it lent during the season.
  std::set<int64_t> squad;
  for (size_t r = 0; r < players.size(); ++r) {
    const CellView t = first(players, r, {"team_id", "team_uid"});
    const CellView parent = players.at(r, "loan_parent_club_uid");
    if ((!t.is_null() && t.as_int() == team) || (!parent.is_null() && parent.as_int() == managed_club_uid(w)))
      squad.insert(players.at(r, "uid").as_int());
  }
  std::map<std::tuple<std::string, int64_t, int64_t>, std::map<std::string, int64_t>> summed;
  const auto& f = table(w, "fixtures");
  std::map<std::tuple<std::string, int64_t, int64_t>, std::pair<int64_t, int64_t>> fixture;  // (date, comp, opponent) -> (home, away)
  for (size_t r = 0; r < f.size(); ++r) {
    const int64_t h = f.at(r, "home_team_id").as_int(), a = f.at(r, "away_team_id").as_int();
    if (h == team || a == team)
      fixture[{std::string(f.at(r, "date").text()), f.at(r, "competition_id").as_int(), h == team ? a : h}] = {h, a};
  }
  std::set<std::tuple<std::string, int64_t, int64_t>> without_stats;
  for (size_t r = 0; r < pm.size(); ++r) {
    const int64_t player = pm.at(r, "player_uid").as_int();
    // Rows of players from other clubs are left out early. The squad includes those lent out,
    // because matches they played before leaving still count for this team.
    if (!squad.count(player)) continue;
    // A player's row does not say who was at home. Its date, competition and opponent find the
    // fixture, which does.
    const auto fk = std::make_tuple(std::string(pm.at(r, "date").text()), pm.at(r, "competition_id").as_int(), pm.at(r, "opponent_team_id").as_int());
    if (!fixture.count(fk)) continue;  // a loanee's match for his new team
    const auto [h, a] = fixture[fk];
    // Changes from the fixture's key to the one that the records use: competition name, home and
    // away, without the date. The sums and the records can then be compared directly.
    const auto mk = std::make_tuple(comp_name[std::get<1>(fk)], h, a);
    if (!pm.at(r, "has_stats").as_bool()) {
      // One row without statistics makes the whole match impossible to compare, since the sum
      // would lack that player's share. The match is set aside, not just the row.
      without_stats.insert(mk);
      continue;
    }
    auto& s = summed[mk];
    s["goals"] += pm.at(r, "goals").as_int();
    s["fouls"] += first(pm, r, {"fouls_made", "fouls"}).as_int();
    s["yellows"] += pm.at(r, "yellow_cards").as_int();
    EXPECT_LE(pm.at(r, "minutes").as_int(), 90);
  }
  // Makes sure there is a season's worth of matches before agreement is taken as proof.
  ASSERT_GE(managed.size(), 25u);
  size_t compared = 0;
  for (const auto& [k, want] : managed) {
    // Matches without any summed rows are skipped quietly here; the final count is what catches
    // them.
    if (!summed.count(k) || without_stats.count(k)) continue;
    ++compared;
    for (const auto& [stat, v] : want) EXPECT_EQ(summed[k][stat], v) << std::get<0>(k) << " " << std::get<1>(k) << "-" << std::get<2>(k) << " " << stat;
  }
  // Every match but the one with a player row planted without statistics.
  EXPECT_EQ(without_stats.size(), 1u);
  // Together with the line above this closes the gap left by the skipping: if the records held 30
  // matches, exactly 29 would have to be compared. A match whose player rows were missing would
  // break the equality.
  EXPECT_EQ(compared + 1, managed.size());
}

// The two sets of keys must be equal, so the test fails both for an unplanned record that breaks a
// limit and for a planted one that no longer does.
TEST(GeneratorSums, OnlyPlantedRecordsBreakThePlausibilityLimits) {
  const World& w = small();
  const auto limits = config("match_stats_plausibility.json")["limits"];
  const double shots_max = limits["shots_per_team_match_max"].get<double>();
  const double sot_max = limits["shots_on_target_per_team_match_max"].get<double>();
  // This limit is optional in the configuration; without it 15 goals are allowed.
  const double goals_max = limits.contains("goals_per_team_match_max") ? limits["goals_per_team_match_max"].get<double>() : 15;
  const auto& rec = table(w, "match_stats_cfg");
  std::set<std::string> breaking;
  for (size_t r = 0; r < rec.size(); ++r) {
    const CellView t = rec.at(r, "totals");
    const double shots = t.get("shots").as_double(), sot = t.get("shots_on_target").as_double();
    // Saves are stored in three parts, and only their sum can be held against the shots on target
    // faced.
    const double saves = t.get("saves_held").as_double() + t.get("saves_parried").as_double() + t.get("saves_tipped").as_double();
    const int64_t goals = rec.at(r, "side").as_int() == 0 ? rec.at(r, "home_goals").as_int() : rec.at(r, "away_goals").as_int();
    // Two of the rules need no configured number: shots on target cannot exceed shots, and saves
    // cannot exceed the shots on target faced. A value equal to its limit still passes.
    if (shots > shots_max || sot > sot_max || sot > shots || saves > t.get("shots_on_target_faced").as_double() || goals > goals_max)
      breaking.insert(std::string(rec.at(r, "record_key").text()));
  }
  const auto& planted = w.summary.plants.implausible_record_keys;
  EXPECT_EQ(breaking, std::set<std::string>(planted.begin(), planted.end()));
  EXPECT_GE(planted.size(), 4u);
}

// --- the code tables --------------------------------------------------------------------------------

uint64_t code_number(const nlohmann::json& v) {
  // Base 0 lets the prefix decide how the text is read: "0x10" and "16" both give 16, while a
  // leading zero means octal, so "010" gives 8. Text that is not a number makes stoull throw.
  return v.is_string() ? std::stoull(v.get<std::string>(), nullptr, 0) : v.get<uint64_t>();
}

// Every saved slot of the managed club decodes with the shipped tables: one named position bit per
// phase, a hand-mapped pattern for its role bits, and a role and duty of the role enumeration for
// its setting unit; only the planted slots break this.
TEST(GeneratorCodes, TacticSlotsDecodeWithTheShippedTables) {
  const World& w = small();
  const auto bits = config("fm27_position_bits.json");
  const auto codes = config("fm27_tactic_codes.json");
  const auto enums = config("fm27_tactic_role_enums.json");
  std::set<uint64_t> position_bits, side_bits;
  // The keys are bit numbers and not masks: key "3" stands for the bit whose value is 8. They are
  // kept as numbers because the loop below walks the mask by bit number.
  for (auto it = bits["position_bits"].begin(); it != bits["position_bits"].end(); ++it) position_bits.insert(std::stoull(it.key()));
  for (auto it = bits["tactic_sub_side_bits"].begin(); it != bits["tactic_sub_side_bits"].end(); ++it) side_bits.insert(std::stoull(it.key()));
  // Column names and configuration keys of one phase, so that a single loop body tests play in and
  // out of possession alike.
  struct Phase {
    const char* mask;
    const char* role_bits;
    const char* trail;
    const char* settings;
    // This and the next field hold the same text but are looked up in different files: the
    // patterns in the tactic codes, the roles in the role enumeration.
    const char* patterns;
    const char* roles;
    const char* duties;
  };
  const Phase phases[2] = {
      {"in_possession_mask", "in_possession_role_bits", "in_possession_trail_bits", "in_possession_settings", "ip_roles", "ip_roles", "ip_duties"},
      {"out_of_possession_mask", "out_of_possession_role_bits", "out_of_possession_trail_bits", "out_of_possession_settings", "oop_roles", "oop_roles", "oop_duties"}};
  const auto& t = table(w, "tactics");
  size_t slots_seen = 0, roles_decoded = 0, patterns_matched = 0;
  for (size_t r = 0; r < t.size(); ++r) {
    if (t.at(r, "club_uid").as_int() != managed_club_uid(w)) continue;
    const CellView slots = t.at(r, "slots");
    ASSERT_EQ(slots.size(), 11u);
    for (size_t i = 0; i < slots.size(); ++i) {
      const CellView slot = slots.at(i);
      // Slots are numbered from 0 in the order in which they are stored.
      EXPECT_EQ(slot.get("number").as_int(), static_cast<int64_t>(i));
      ++slots_seen;
      for (const Phase& ph : phases) {
        const auto mask = static_cast<uint64_t>(slot.get(ph.mask).as_int());
        int named = 0, bit = -1;
        for (int b = 0; b < 64; ++b) {
          if (!(mask >> b & 1)) continue;
          // Only named position bits are counted. Side bits may accompany them, and a bit that is
          // in neither list is reported with its number. The named bit is remembered for the
          // pattern lookup.
          if (position_bits.count(static_cast<uint64_t>(b))) ++named, bit = b;
          else EXPECT_TRUE(side_bits.count(static_cast<uint64_t>(b))) << "bit " << b;
        }
        // Asserted because the rest of the loop needs one definite bit: with none it would still
        // be -1, and with two it would be whichever came last.
        ASSERT_EQ(named, 1) << ph.mask;
        const CellView unknown = slot.get("unknown");
        const auto role_bits = static_cast<uint64_t>(unknown.get(ph.role_bits).as_int());
        const auto trail = static_cast<uint64_t>(unknown.get(ph.trail).as_int());
        // A pattern matches only when position, role bits and trail bits all agree. Each match is
        // counted, so a pattern listed twice would push the total too high.
        for (const auto& p : codes[ph.patterns])
          if (code_number(p["position_bit"]) == static_cast<uint64_t>(bit) && code_number(p["role_bits"]) == role_bits &&
              code_number(p["trail_bits"]) == trail)
            ++patterns_matched;
        const CellView units = slot.get(ph.settings);
        // A phase without units has no role to decode. This comes before the last unit is taken,
        // as size() - 1 would wrap around on an empty list.
        if (units.size() == 0) continue;
        // The stored value is in two pieces: the last unit gives the low part and the slot's trail
        // bits are moved up by 32. A low part of 5 with a trail of 1 makes 0x100000005.
        const uint64_t combined = static_cast<uint64_t>(units.at(units.size() - 1).get("second_bits_high").as_int()) | (trail << 32);
        uint64_t duty_mask = 0;
        // Joining all the duty values gives the bits that can hold a duty; what remains of the
        // value is the role. If the duties were 1 and 2 the mask would be 3, and a value of 0x42
        // would split into role 0x40 and duty 2.
        for (const auto& [_, v] : enums[ph.duties].items()) duty_mask |= code_number(v);
        bool role = false, duty = false;
        for (const auto& [_, v] : enums[ph.roles].items()) role = role || code_number(v) == (combined & ~duty_mask);
        for (const auto& [_, v] : enums[ph.duties].items()) duty = duty || code_number(v) == (combined & duty_mask);
        EXPECT_TRUE(role && duty) << std::hex << combined;
        roles_decoded += role && duty;
      }
    }
  }
  // Five tactics of eleven slots. With two phases each that makes 110 phases, so the next two
  // lines expect 109 decoded roles and 108 matched patterns. A tactic added to the managed club
  // changes all three.
  EXPECT_EQ(slots_seen, 55u);
  EXPECT_EQ(roles_decoded, 2 * slots_seen - 1);       // one phase stores no unit
  EXPECT_EQ(patterns_matched, 2 * slots_seen - 2);    // one slot without role bits, one with two
}

// Each stored unit of every tactic decodes to options that can all hold at once: one option of a layout
// group at most, never "Take More Risks" with "Take Fewer Risks".
TEST(GeneratorCodes, PlayerInstructionsHoldOneOptionOfAGroup) {
  const World& w = small();
  // From an option's id to its group. The ids double as bit numbers in the stored settings, which
  // is how the loop below uses them.
  std::map<int, std::string> group_of;
  const nlohmann::json layout = config("fm27_player_instruction_layout.json");
  for (const auto& g : layout["groups"])
    for (const auto& o : g["options"]) group_of[o["id"].get<int>()] = g["group"].get<std::string>();
  const auto& t = table(w, "tactics");
  size_t units_seen = 0, options_seen = 0;
  for (size_t r = 0; r < t.size(); ++r) {
    const CellView slots = t.at(r, "slots");
    for (size_t i = 0; i < slots.size(); ++i)
      for (const char* phase : {"in_possession_settings", "out_of_possession_settings"}) {
        const CellView units = slots.at(i).get(phase);
        for (size_t u = 0; u < units.size(); ++u) {
          // The head byte fills bits 0 to 7 and first_bits follows from bit 8 upwards, so option 9
          // is found in bit 1 of first_bits.
          const auto bits = static_cast<uint64_t>(units.at(u).get("head_byte").as_int()) |
                            static_cast<uint64_t>(units.at(u).get("first_bits").as_int()) << 8;
          std::map<std::string, int> per_group;
          // Starts at 1, so bit 0 is never looked up as an option. Set bits without a group in the
          // layout are passed over and not counted.
          for (int b = 1; b < 64; ++b)
            if (bits >> b & 1)
              if (auto g = group_of.find(b); g != group_of.end()) ++per_group[g->second], ++options_seen;
          // A group enters the map only when one of its options is set, so asking for exactly 1
          // here amounts to at most one per group.
          for (const auto& [group, n] : per_group) EXPECT_EQ(n, 1) << "tactic row " << r << " slot " << i << " " << group;
          ++units_seen;
        }
      }
  }
  EXPECT_GT(units_seen, 100u);
  EXPECT_GT(options_seen, units_seen / 2);  // the rule leaves instructions in the world, not none
}

// A broken code-table folder stops the generation with the kind of error that names the fault.
TEST(GeneratorCodes, BrokenCodeTablesAreReported) {
  struct Case {
    const char* what;
    const char* file;
    std::string content;  // empty: the file is removed
    // The kind that the error must report. The type of the exception alone would not tell a
    // missing file from bad content.
    fmk::ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"missing position bits", "fm27_position_bits.json", "", fmk::ErrorKind::FileNotFound},
      {"a position the game has is not named", "fm27_position_bits.json",
       R"({"position_bits": {"0": {"position_code": "GK", "status": "save_consistent"}}})", fmk::ErrorKind::Key},
      {"tactic codes that are not JSON", "fm27_tactic_codes.json", "{not json", fmk::ErrorKind::Value},
      {"a role value that is not a number", "fm27_tactic_role_enums.json",
       R"({"ip_roles": {"Goalkeeper": "0xZZ"}, "oop_roles": {}, "ip_duties": {}, "oop_duties": {}})", fmk::ErrorKind::Value},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop, so each case starts from a fresh folder and the damage done by one
    // does not reach the next.
    fmk::testing::ScratchDir dir;
    // The whole configuration is copied first and one file is then removed or replaced. The
    // expected error can thus be traced to that file and not to another that is absent.
    for (const auto& e : std::filesystem::directory_iterator(config_dir())) std::filesystem::copy(e.path(), dir.path() / e.path().filename());
    if (c.content.empty()) std::filesystem::remove(dir / c.file);
    else fmk::testing::write_text(dir / c.file, c.content);
    auto o = options(1);
    o.config_dir = dir.path();
    // Written out instead of using EXPECT_THROW because the kind is compared as well. An exception
    // that is not an fmk::Error leaves the test body and is reported by the test framework as a
    // failure.
    try {
      generate(o);
      ADD_FAILURE() << "no error";
    } catch (const fmk::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
}

// Match positions use the configured bits; one mask carries a bit no table names.
TEST(GeneratorCodes, MatchPositionMasksUseTheConfiguredBits) {
  const World& w = small();
  const auto bits = config("fm27_position_bits.json")["position_bits"];
  uint64_t named = 0;
  // Folds the bit numbers into one mask: keys 0 and 3 would give 1 + 8 = 9. The 1 is 64 bits wide,
  // so that high bit numbers do not overflow the shift.
  for (auto it = bits.begin(); it != bits.end(); ++it) named |= uint64_t{1} << std::stoull(it.key());
  size_t foreign_records = 0, foreign_rows = 0;
  const auto& rec = table(w, "match_stats_cfg");
  for (size_t r = 0; r < rec.size(); ++r) {
    const CellView blocks = rec.at(r, "players");
    for (size_t i = 0; i < blocks.size(); ++i) {
      const CellView m = blocks.at(i).get("position_mask");
      // Clearing the named bits leaves those that the table does not know. A mask adds at most 1,
      // however many such bits it has.
      if (!m.is_null()) foreign_records += (static_cast<uint64_t>(m.as_int()) & ~named) != 0;
    }
  }
  const auto& pm = table(w, "player_match_stats");
  for (size_t r = 0; r < pm.size(); ++r) {
    const CellView p = pm.at(r, "position");
    // The position comes as a plain number or as an enumeration whose raw value is the mask; both
    // forms end up as the same unsigned number.
    const auto m = static_cast<uint64_t>(p.type() == CellType::Int ? p.as_int() : p.get("raw").as_int());
    EXPECT_NE(m, 0u);
    foreign_rows += (m & ~named) != 0;
  }
  // One in each table is expected. None would mean that the planted case is gone, and more would
  // mean that the generator uses positions outside the configuration.
  EXPECT_EQ(foreign_records, 1u);
  EXPECT_EQ(foreign_rows, 1u);
}

// The season diagnosis's personnel cases: three different players of the managed team, and the
// moved regular's league starts (recorded with his position mask) in two places in about a third.
TEST(GeneratorPlants, DiagnosisCasesInTheManagedMidfieldAndAttack) {
  const World& w = small();
  const auto& p = w.summary.plants;
  // A 0 is taken to mean that the generator chose nobody. The test stops there, since the rows
  // below are picked out by this id.
  ASSERT_NE(p.out_of_position_player, 0);
  ASSERT_NE(p.weak_starter_player, 0);
  ASSERT_NE(p.thin_cover_player, 0);
  // A set drops repeats, so a size of 3 proves that the three cases concern different people.
  EXPECT_EQ((std::set<int64_t>{p.out_of_position_player, p.weak_starter_player, p.thin_cover_player}).size(), 3u);
  const auto& pm = table(w, "player_match_stats");
  std::map<uint64_t, int> masks;
  int starts = 0;
  for (size_t r = 0; r < pm.size(); ++r) {
    if (pm.at(r, "player_uid").as_int() != p.out_of_position_player) continue;
    // Only league matches that he started count. A minute in any of the three columns means that
    // he came on as a substitute, so all three must be null.
    if (pm.at(r, "competition_id").as_int() != 224 || !first(pm, r, {"came_on_at_minute", "substituted_on_minute", "sub_on_minute"}).is_null())
      continue;
    const CellView pos = pm.at(r, "position");
    ++masks[static_cast<uint64_t>(pos.type() == CellType::Int ? pos.as_int() : pos.get("raw").as_int())];
    ++starts;
  }
  // The mask he started with most often is taken as his usual place, and all other starts count as
  // moved. With 13 of 20 starts in the usual place, 7 / 20 = 0.35 lies between the limits.
  int usual = 0;
  for (const auto& [m, n] : masks) usual = std::max(usual, n);
  const double moved = static_cast<double>(starts - usual) / starts;
  EXPECT_GE(moved, 0.3) << starts;
  EXPECT_LE(moved, 0.4) << starts;
}

// The set-piece case: the stored left-corner list starts with a player more than a point below a
// regular team mate at Corners; the role split: the main tactic's two central slots of one position
// carry different in-possession roles.
TEST(GeneratorPlants, CornerTakerBelowATeamMateAndASplitMidfieldPair) {
  const World& w = small();
  const auto& p = w.summary.plants;
  ASSERT_NE(p.first_corner_taker, 0);
  ASSERT_NE(p.better_corner_player, 0);
  const auto& takers = table(w, "set_piece_takers");
  // Hides the helper of the same name for the rest of this test. It stays 0 if no row fits, which
  // the comparison after the loop then reports.
  int64_t first = 0;
  // The head of the list is the row with position 1. Rows with position 0 or none exist as well,
  // so neither the first row found nor the lowest position will do.
  for (size_t r = 0; r < takers.size(); ++r)
    if (takers.at(r, "team_id").as_int() == managed_team_id(w) && takers.at(r, "list_index").as_int() == 2 &&
        !takers.at(r, "position").is_null() && takers.at(r, "position").as_int() == 1)
      first = takers.at(r, "player_uid").as_int();
  EXPECT_EQ(first, p.first_corner_taker);
  const auto& players = table(w, "players");
  std::map<int64_t, int64_t> corners;
  for (size_t r = 0; r < players.size(); ++r) corners[players.at(r, "uid").as_int()] = players.at(r, "attributes").get("corners").as_int();
  // The values are whole numbers, so this asks for a gap of at least two: 12 against 10 passes, 11
  // against 10 does not.
  EXPECT_GT(corners.at(p.better_corner_player), corners.at(p.first_corner_taker) + 1);

  ASSERT_EQ(p.split_role_slots.size(), 2u);
  const auto& t = table(w, "tactics");
  bool seen = false;
  for (size_t r = 0; r < t.size(); ++r) {
    // Searching backwards from place 0 makes rfind a test for the prefix. The away version shares
    // that prefix and is excluded by its full name.
    if (t.at(r, "club_uid").as_int() != managed_club_uid(w) || t.at(r, "name").text().rfind("Main ", 0) != 0 ||
        t.at(r, "name").text() == "Main shape, away")
      continue;
    const CellView a = t.at(r, "slots").at(static_cast<size_t>(p.split_role_slots[0]));
    const CellView b = t.at(r, "slots").at(static_cast<size_t>(p.split_role_slots[1]));
    // Only the low 16 bits are compared, so the two masks may differ above them and still count as
    // the same position.
    EXPECT_EQ(a.get("in_possession_mask").as_int() & 0xFFFF, b.get("in_possession_mask").as_int() & 0xFFFF);
    // The difference in role is looked for in the trail bits, which form the upper part of the
    // value that the slot-decoding test takes apart.
    EXPECT_NE(a.get("unknown").get("in_possession_trail_bits").as_int(), b.get("unknown").get("in_possession_trail_bits").as_int());
    seen = true;
  }
  // Guards against a renamed tactic: without it the loop could skip each row and the test would
  // pass without comparing anything.
  EXPECT_TRUE(seen);
}

// --- football sense ---------------------------------------------------------------------------------

// Numbers follow the level of the league and the player's position; each case compares two groups.
TEST(GeneratorRealism, NumbersFollowLeagueLevelAndPosition) {
  const World& w = small();
  const auto& players = table(w, "players");
  const auto& clubs = table(w, "clubs");
  const auto& stats = table(w, "player_season_stats");
  // Division of each club's first team, from the fixtures of the two Veltmark divisions.
  std::map<int64_t, int> division;  // club uid -> 1 or 2
  const auto& f = table(w, "fixtures");
  for (size_t r = 0; r < f.size(); ++r) {
    const int64_t c = f.at(r, "competition_id").as_int();
    if (c == 224 || c == 225)
      for (const char* k : {"home_club_uid", "away_club_uid"}) division[f.at(r, k).as_int()] = c == 224 ? 1 : 2;
  }
  std::map<int64_t, double> reputation;
  for (size_t r = 0; r < clubs.size(); ++r) reputation[first(clubs, r, {"uid", "club_uid"}).as_int()] = clubs.at(r, "reputation").as_double();
  struct Mean {
    double sum = 0;
    int n = 0;
    void add(double x) { sum += x, ++n; }
    // An empty group gives 0 and not a division by zero. Where such a group is the one expected to
    // be higher, its case then fails.
    double get() const { return n ? sum / n : 0; }
  };
  // Indexed by division number, so element 0 stays empty.
  Mean wage[3], rep[3];
  std::map<int64_t, std::string> position;
  for (size_t r = 0; r < players.size(); ++r) {
    const CellView np = players.at(r, "natural_positions");
    // Stored before the filter on the next line, because the season rows further down can belong
    // to anyone, not just to first-team players with a club.
    if (np.size()) position[players.at(r, "uid").as_int()] = std::string(np.at(0).text());
    if (players.at(r, "club_uid").is_null() || players.at(r, "team_slot").is_null() || players.at(r, "team_slot").as_int() != 0) continue;
    // 0 means that the club plays in neither of the two divisions, and its wages are then left
    // out.
    const int d = division.count(players.at(r, "club_uid").as_int()) ? division[players.at(r, "club_uid").as_int()] : 0;
    if (d) wage[d].add(players.at(r, "contract").get("wage").as_double());
  }
  // Runs over clubs and not players, so a large squad gives its club no additional weight.
  for (const auto& [club, d] : division) rep[d].add(reputation[club]);
  // Per-90 output by position, over overall rows with enough minutes.
  std::map<std::string, Mean> goals90, tackles90, saves90;
  for (size_t r = 0; r < stats.size(); ++r) {
    std::string kind(stats.at(r, "kind").text());
    std::transform(kind.begin(), kind.end(), kind.begin(), ::tolower);
    // The kind may carry a prefix, so it is searched for and not compared. Rows with null goals
    // are skipped because the value is read as a number below.
    if (kind.find("overall") == std::string::npos || stats.at(r, "goals").is_null()) continue;
    const double minutes = stats.at(r, "minutes").as_double();
    // 900 minutes are ten full matches. Shorter spells distort the rate: one goal in 30 minutes
    // would read as 3 per 90.
    if (minutes < 900) continue;
    std::string pos = position[stats.at(r, "player_uid").as_int()];
    // Side variants are folded into one group, so DCL counts as DC and STC as ST. Each case below
    // then compares one figure per position.
    if (pos.rfind("DC", 0) == 0) pos = "DC";
    if (pos == "STC" || pos == "STR") pos = "ST";
    // Scaled to a full match: 10 goals in 1800 minutes give 10 * 90 / 1800 = 0.5.
    goals90[pos].add(stats.at(r, "goals").as_double() * 90 / minutes);
    tackles90[pos].add(stats.at(r, "tackles_completed").as_double() * 90 / minutes);
    saves90[pos].add((stats.at(r, "saves_held").as_double() + stats.at(r, "saves_parried").as_double() + stats.at(r, "saves_tipped").as_double()) * 90 / minutes);
  }
  struct Case {
    const char* what;
    double higher, lower;
  };
  // The second figure includes the margin, so strikers must score more than three times as much as
  // centre-backs and not merely more. The last case turns the comparison round: the saves of
  // midfielders and strikers must stay below 1e-9, which in practice means none.
  const Case cases[] = {
      {"first-division wages above second-division wages", wage[1].get(), wage[2].get() * 2},
      {"first-division clubs better known than second-division clubs", rep[1].get(), rep[2].get()},
      {"strikers score more than centre-backs", goals90["ST"].get(), goals90["DC"].get() * 3},
      {"defensive midfielders tackle more than strikers", tackles90["DM"].get(), tackles90["ST"].get() * 2},
      {"goalkeepers make saves, nobody else", saves90["GK"].get(), 0.5},
      {"nobody else makes saves", 1e-9, saves90["MC"].get() + saves90["ST"].get()},
  };
  for (const auto& c : cases) EXPECT_GT(c.higher, c.lower) << c.what;
  // Goals per match of the top flight look like football.
  const auto& lt = table(w, "league_tables");
  for (size_t r = 0; r < lt.size(); ++r) {
    if (lt.at(r, "competition_id").as_int() != 224) continue;
    const CellView rows = lt.at(r, "rows");
    double goals = 0, played = 0;
    // Each goal is counted once, for the team that scored it, but each match is counted by both
    // teams, hence the halving below. With 270 goals and 200 entries in the played column there
    // were 100 matches, at 2.7 goals each.
    for (size_t i = 0; i < rows.size(); ++i) goals += rows.at(i).get("goals_for").as_double(), played += rows.at(i).get("played").as_double();
    EXPECT_GT(goals / (played / 2), 2.0);
    EXPECT_LT(goals / (played / 2), 3.6);
  }
}

// Two people of one club (its players, those it lent out included, and its staff) never share a full
// name, so that no page has to tell two of them apart.
TEST(GeneratorNames, NoTwoPeopleOfOneClubShareAFullName) {
  const World& w = small();
  std::map<int64_t, std::map<std::string, int>> names;
  const auto& players = table(w, "players");
  for (size_t r = 0; r < players.size(); ++r) {
    const CellView parent = players.at(r, "loan_parent_club_uid");
    // A player on loan is counted at his parent club and not where he plays now. Free agents have
    // neither and are left out.
    const CellView club = parent.is_null() ? players.at(r, "club_uid") : parent;
    if (!club.is_null()) ++names[club.as_int()][std::string(first(players, r, {"full_name", "name"}).text())];
  }
  const auto& staff = table(w, "staff");
  for (size_t r = 0; r < staff.size(); ++r) {
    const CellView club = first(staff, r, {"club_uid", "club_id"});
    if (!club.is_null()) ++names[club.as_int()][std::string(staff.at(r, "full_name").text())];
  }
  // Shows that the names were gathered from a whole world, since an empty map would pass the loop
  // below.
  ASSERT_GT(names.size(), 100u);
  for (const auto& [club, counts] : names)
    for (const auto& [name, n] : counts) EXPECT_EQ(n, 1) << club << " " << name;
}

// The save on disk must have the same digest as the one that save_bytes() builds in memory, so a
// change in how generate_save puts a save together has to be matched there. The names file is
// written next to the save, and its keys are the competitions' database ids as text.
TEST(GeneratorWrite, WritesTheSaveAndItsCompetitionNames) {
  fmk::testing::ScratchDir dir;
  const auto save = dir / "career" / "small.fm";
  // The target lies in a subfolder of the scratch folder, which has to exist before the save is
  // written.
  std::filesystem::create_directories(save.parent_path());
  const auto s = fmsave::gen::generate_save(options(2710), save);
  EXPECT_EQ(fmk::sha256_file(save), fmk::sha256_hex(save_bytes(options(2710))));
  const auto names = nlohmann::json::parse(fmk::read_file(save.parent_path() / "competition_names.json"));
  EXPECT_EQ(names["510224"], "Veltmark Premier Division");
  EXPECT_FALSE(names.contains("510601"));  // a league whose name the installation lacks
  EXPECT_EQ(names.size(), s.competition_names->size());
}

// A profile name that the generator does not know must be refused with an error and not replaced
// by a default.
TEST(GeneratorProfiles, UnknownProfileIsAValueError) {
  EXPECT_THROW(generate(options(1, "huge")), fmk::ValueError);
}

}  // namespace
