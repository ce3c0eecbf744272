// The reader tables of the save, built from the world. Alternative key names, enumeration and
// plain forms, nulls and the planted cases are spread over the rows deterministically.
#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "world.hpp"

namespace fmsave::gen {

namespace {

// The first letter of a name, whole: a first name may begin with a multi-byte letter.
std::string initial(const std::string& name) {
  if (name.empty()) return name;
  const auto lead = static_cast<unsigned char>(name[0]);
  // The lead byte of a UTF-8 sequence tells its length: below 0x80 one byte, below 0xE0 two, below
  // 0xF0 three, otherwise four. É begins with 0xC3, so two bytes are kept.
  const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return name.substr(0, len);
}

using fmk::Cell;

// Collects one row at a time for a CompactTable. Cells are set in any order by column name or
// number, and commit appends the row and starts an empty one. Text, record and list cells are made
// through the table itself, so create them on the Tab they are going into; numbers and booleans
// are static and need no table.
class Tab {
 public:
  explicit Tab(const std::vector<std::string>& cols) : t(cols) {
    for (size_t i = 0; i < cols.size(); ++i) idx_[cols[i]] = static_cast<int>(i);
    row_.assign(cols.size(), Cell::null());
  }
  // A misspelt column name throws at once instead of leaving a silent gap in the table.
  int c(const std::string& name) const {
    auto it = idx_.find(name);
    if (it == idx_.end()) throw std::logic_error("no column " + name);
    return it->second;
  }
  void set(int col, Cell v) { row_[static_cast<size_t>(col)] = v; }
  void set(const std::string& name, Cell v) { set(c(name), v); }
  // Clearing the row makes each column not set for the next row a null. Cells set before a helper
  // that commits, as league_tables does with emit, therefore belong to the row that helper writes.
  void commit() {
    t.append_row(row_);
    std::fill(row_.begin(), row_.end(), Cell::null());
  }
  Cell text(std::string_view s) { return t.text(s); }
  static Cell i(int64_t x) { return Cell::integer(x); }
  static Cell f(double x) { return Cell::real(x); }
  static Cell b(bool x) { return Cell::boolean(x); }
  uint32_t keys(const std::vector<std::string>& k) { return t.keyset(k); }
  Cell rec(uint32_t ks, const std::vector<Cell>& v) { return t.record(ks, v); }
  Cell list(const std::vector<Cell>& v) { return t.list(v); }
  Cell enm(const std::string& label, int64_t raw) {
    // The key set is registered at the first enumeration cell and stored plus one, so that 0 can
    // mean not yet registered even if the real key set number is 0.
    if (!enum_keys_) enum_keys_ = keys({"label", "raw"}) + 1;
    return rec(enum_keys_ - 1, {text(label), i(raw)});
  }
  // Public because each emitting method moves the finished table out into the sink. The Tab must
  // not be used after that.
  fmk::CompactTable t;

 private:
  std::unordered_map<std::string, int> idx_;
  std::vector<Cell> row_;
  uint32_t enum_keys_ = 0;
};

// A stable pseudo-random choice from ids, so forms do not depend on generation order.
uint64_t hash_of(uint64_t a, uint64_t b = 0) { return stream_key({a, b, 0xF0F0ULL}); }

// The position in the list is the raw value. tactics() draws 2 to 6, which is Defensive to
// Attacking.
const char* const kMentality[8] = {"", "Very Defensive", "Defensive", "Cautious", "Balanced", "Positive", "Attacking", "Very Attacking"};
// The order must match the personality arrays of players and staff, whose values are written by
// position under these keys.
const char* const kPersonality[8] = {"adaptability", "ambition", "loyalty", "pressure", "professionalism", "sportsmanship", "temperament", "controversy"};
// Indexed by contract_kind, which is also written as the raw value beside the label. Inserting an
// entry would shift the meaning of later kinds.
const char* const kContractKind[5] = {"FULL_TIME", "PART_TIME", "YOUTH", "AMATEUR", "NON_CONTRACT"};
const char* const kSquadStatus[7] = {"KEY_PLAYER", "FIRST_TEAM", "ROTATION", "BACKUP", "HOT_PROSPECT", "YOUTH", "NOT_NEEDED"};

struct JobInfo {
  const char* label;
  int raw;
};
// Indexed by StaffMember::job, so the order has to follow the job enumeration. The raw code is the
// position plus one.
const JobInfo kJobs[kJobCount] = {{"Chairman", 1},        {"Director of Football", 2},
                                  {"Technical Director", 3}, {"Manager", 4},
                                  {"Assistant Manager", 5}, {"Coach", 6},
                                  {"Fitness Coach", 7},     {"Goalkeeping Coach", 8},
                                  {"Physio", 9},            {"Sports Scientist", 10},
                                  {"Scout", 11},            {"Chief Scout", 12},
                                  {"Analyst", 13},          {"Head of Youth Development", 14},
                                  {"Youth Coach", 15},      {"", 16}};

// Writes one table after another from the World into the sink, with run() fixing the order. Key
// names, value forms and gaps are chosen from hashes of ids or from row numbers, so the same world
// gives the same tables. It is not read-only: fixture ids, the planted cases and the fragment
// teams are written back to the World, and the match records are moved out of it.
struct Emitter {
  World& w;
  // Held by reference, so the sink has to outlive the emitter, as it does in emit_tables.
  const TableSink& sink;
  Rng rng;
  // Holds 0 for friendlies, which get no fixture row.
  std::vector<int64_t> fixture_ids;  // per match
  std::vector<std::vector<int>> club_players;

  Emitter(World& world, const TableSink& s) : w(world), sink(s), rng({world.opt.seed, 0x7AB1E5ULL}) {}

  std::string person_name(const std::string& first, const std::string& last) const { return first + " " + last; }
  const Club& club_of_team(int ti) const { return w.clubs[w.teams[ti].club]; }

  // Joins the codes of all set bits with slashes, lowest bit first, and spells a bit the code
  // tables lack with its number. A mask with the DC bit and an unlisted bit 40 gives
  // DC/UNKNOWN(40). An empty mask gives an empty text.
  std::string mask_label(uint64_t mask) const {
    std::string out;
    for (int b = 0; b < 64; ++b)
      if (mask >> b & 1) {
        std::string code;
        for (const auto& [c, bit] : w.codes.position_bit)
          if (bit == b) code = c;
        if (code.empty()) code = "UNKNOWN(" + std::to_string(b) + ")";
        if (!out.empty()) out += "/";
        out += code;
      }
    return out;
  }

  // --- nations, competitions, stages -----------------------------------------------------------

  void nations() {
    Tab t({"uid", "nation_id", "id", "full_name", "name", "short_name", "code"});
    for (const auto& n : w.nations) {
      // The id goes into one of three columns by index and the other two stay null. Nation 1 uses
      // nation_id and, because 1 % 4 is 1, also lacks a full name.
      const int form = n.index % 3;
      t.set(form == 0 ? "uid" : form == 1 ? "nation_id" : "id", Tab::i(n.id));
      if (n.index % 4 != 1) t.set("full_name", t.text(n.index < 5 ? "Republic of " + n.name : n.name));
      t.set("name", t.text(n.name));
      t.set("short_name", t.text(n.short_name));
      t.set("code", t.text(n.code));
      t.commit();
    }
    sink("nations", std::move(t.t));
  }

  std::string type_key(size_t i) const {
    static const char* const k[] = {"type", "type", "competition_type", "kind", "competition_class"};
    return k[i % 5];
  }

  void competitions() {
    Tab t({"competition_id", "uid", "id", "competition_uid", "database_id", "editor_database_id", "name",
           "competition_name", "short_name", "type", "competition_type", "kind", "competition_class", "nation_id",
           "level", "tier", "division_level", "competition_level", "competition_tier", "tier_level", "tier_index"});
    static const char* const level_keys[] = {"level", "tier", "division_level", "competition_level", "competition_tier", "tier_level", "tier_index"};
    for (size_t i = 0; i < w.comps.size(); ++i) {
      const Competition& c = w.comps[i];
      // Competitions with ids below 300, those of the managed nation, keep the plain column names
      // throughout. The others change with their position, so a reader has to try several columns
      // for the id, the type and the level.
      const int form = c.id < 300 ? 0 : static_cast<int>(i % 5);
      t.set(form <= 2 ? "competition_id" : form == 3 ? "uid" : "id", Tab::i(c.id));
      t.set("competition_uid", Tab::i(c.uid));
      // Competition 232 has no database id in this table. stages() gives it on the stage row
      // instead, so the link has to be found there.
      if (c.id != 232) t.set(i % 6 == 5 ? "editor_database_id" : "database_id", Tab::i(c.database_id));
      t.set(i % 4 == 3 ? "competition_name" : "name", t.text(c.name));
      t.set("short_name", t.text(c.name.size() > 12 ? c.name.substr(0, 12) : c.name));
      std::string type = c.type_text;
      if (c.id == 602) type = "Knockout";  // its stage says what it is
      t.set(c.id < 300 ? "type" : type_key(i), t.text(type));
      // Continental competitions have nation -1 and leave this column null.
      if (c.nation >= 0) t.set("nation_id", Tab::i(w.nations[c.nation].id));
      // Level 0 marks competitions outside the league pyramid and is not written. The whole level
      // information can also be switched off by an option.
      if (w.opt.division_levels && c.level > 0) t.set(level_keys[c.id < 300 ? 0 : i % 7], Tab::i(c.level));
      t.commit();
    }
    sink("competitions", std::move(t.t));
  }

  void stages() {
    Tab t({"stage_id", "competition_id", "database_id", "competition_database_id", "type", "competition_type", "kind",
           "competition_class", "name", "competition_name"});
    int64_t stage_id = 40001;
    auto add = [&](const Competition& c, const std::string& type, const std::string& name, bool with_db) {
      // The counter is raised here, so the tests below see the number of the next row. Row 40001
      // tests 40002, which divides by 3, so its database id goes under competition_database_id.
      // Moving the increment would change the columns of every row.
      t.set("stage_id", Tab::i(stage_id++));
      t.set("competition_id", Tab::i(c.id));
      if (with_db) t.set(stage_id % 3 == 0 || c.id == 232 ? "competition_database_id" : "database_id", Tab::i(c.database_id));
      t.set(stage_id % 4 == 0 ? "kind" : "type", t.text(type));
      t.set(stage_id % 5 == 0 ? "competition_name" : "name", t.text(name));
      t.commit();
    };
    for (const auto& c : w.comps) {
      switch (c.kind) {
        case CompKind::Cup:
          // Only the first stage of a cup carries the database id. The second row can be tied to
          // its competition through competition_id alone.
          add(c, "Cup", "First Round", true);
          add(c, "Cup", "Second Round", false);
          break;
        case CompKind::Continental:
          add(c, "Group", "Group Stage", true);
          // The Champions Cup repeats its cup-like type on this stage, while the Trophy, whose own
          // type is only Continental, gets Knockout.
          add(c, c.type_text == "Continental Cup" ? "Continental Cup" : "Knockout", "Knockout Stage", false);
          break;
        case CompKind::Shield: add(c, "Group", "Group Stage", true); break;
        default:
          // Stages of competitions with an odd id get no database id. 232 passes as an even number
          // anyway, but is named because its stage is the only place where that id appears.
          add(c, "League", "Regular Season", c.id == 232 || c.id % 2 == 0);
          if (c.split) {
            add(c, "League", "Championship Round", false);
            add(c, "League", "Relegation Round", false);
          }
      }
    }
    sink("stages", std::move(t.t));
  }

  // --- clubs ----------------------------------------------------------------------------------

  void clubs() {
    Tab t({"uid", "club_uid", "full_name", "name", "club_name", "short_name", "gender", "reputation", "nation_id",
           "teams", "stadium_name", "city"});
    // The three key sets hold the same values in the same order and differ only in the names for
    // the team id and the slot, so one list of cells fits them all.
    const uint32_t k_team[3] = {t.keys({"team_id", "slot", "name", "full_name", "club_uid"}),
                                t.keys({"uid", "team_slot", "name", "full_name", "club_uid"}),
                                t.keys({"id", "slot", "name", "full_name", "club_uid"})};
    const uint32_t k_nat[3] = {t.keys({"uid"}), t.keys({"id"}), t.keys({"raw"})};
    // Teams that further clubs list as theirs.
    std::map<int, std::vector<std::pair<int, int>>> extra;  // club -> (team, slot)
    // Turns the extra owners stored on each team into a list per club, so that a shared team is
    // written in the row of every club that claims it, with the slot that club gives it.
    for (size_t ti = 0; ti < w.teams.size(); ++ti)
      for (size_t k = 0; k < w.teams[ti].extra_owner_clubs.size(); ++k)
        extra[w.teams[ti].extra_owner_clubs[k]].push_back({static_cast<int>(ti), w.teams[ti].extra_owner_slots[k]});
    for (size_t ci = 0; ci < w.clubs.size(); ++ci) {
      const Club& c = w.clubs[ci];
      // The hash uses the uid, not the row number, so a club keeps its form when other clubs are
      // added or removed.
      const uint64_t h = hash_of(static_cast<uint64_t>(c.uid));
      // Clubs of a first-level league keep the uid column; only the others may be moved to
      // club_uid.
      const bool top_flight = c.league >= 0 && w.comps[c.league].level == 1;
      t.set(top_flight || h % 11 != 5 ? "uid" : "club_uid", Tab::i(c.uid));
      if (h % 7 != 3) t.set("full_name", t.text(c.full_name));
      t.set("name", t.text(c.name));
      if (h % 5 != 2) t.set("club_name", t.text(c.name));
      t.set("short_name", t.text(c.short_name));
      if (c.gender_recorded) t.set("gender", c.gender == Gender::Women ? t.enm("WOMEN", 1) : t.enm("MEN", 0));
      t.set("reputation", Tab::i(c.reputation));
      const int64_t nid = w.nations[c.nation].id;
      // Three of the thirteen hash values wrap the nation id in a one-key record, each with a
      // different key. All others write the plain number.
      const uint64_t nf = h % 13;
      t.set("nation_id", nf == 4 ? t.rec(k_nat[0], {Tab::i(nid)}) : nf == 7 ? t.rec(k_nat[1], {Tab::i(nid)})
                          : nf == 9 ? t.rec(k_nat[2], {Tab::i(nid)}) : Tab::i(nid));
      std::vector<Cell> teams;
      auto team_rec = [&](int ti, int slot) {
        // The owner uid in the record is that of the club whose row is being written. A shared
        // team therefore appears twice with two different owners, and that disagreement is what
        // the planted cases are about.
        const Team& tm = w.teams[ti];
        const int form = static_cast<int>(hash_of(static_cast<uint64_t>(tm.id), 1) % 8);
        const uint32_t ks = k_team[form == 6 ? 1 : form == 7 ? 2 : 0];
        teams.push_back(t.rec(ks, {Tab::i(tm.id), Tab::i(slot), t.text(tm.name), t.text(tm.full_name), Tab::i(c.uid)}));
      };
      for (int ti : c.teams) team_rec(ti, w.teams[ti].slot);
      if (extra.count(static_cast<int>(ci)))
        for (auto [ti, slot] : extra[static_cast<int>(ci)]) team_rec(ti, slot);
      t.set("teams", t.list(teams));
      t.set("stadium_name", t.text(c.stadium));
      t.commit();
    }
    sink("clubs", std::move(t.t));
  }

  // The club's balance at the end of December. Quality 0.5 gives 22,500,000, rounded down to whole
  // thousands, plus 250,000, which is 22,750,000.
  int64_t club_balance(const Club& c) const { return static_cast<int64_t>(c.quality * c.quality * 90000000.0) / 1000 * 1000 + 250000; }

  void managed_clubs() {
    Tab t({"club_uid", "club_name", "manager_name", "manager_staff_uid", "balance", "scouting_budget",
           "scouting_budget_remaining"});
    const Club& c = w.clubs[w.managed_club];
    t.set("club_uid", Tab::i(c.uid));
    t.set("club_name", t.text(c.name));
    t.set("manager_name", t.text(w.manager_name));
    t.set("manager_staff_uid", Tab::i(w.manager_staff_uid));
    // The balance at the end of the last month the save has begun, or before the ledger's first.
    const auto book = ledger(w.managed_club);
    // Subtracting June's result from June's balance gives the money before the ledger starts, used
    // when not even June has begun. The loop then replaces it with each month begun, so the latest
    // one wins. The ledger has seven months in any case, so front() is valid.
    int64_t balance = book.front().balance - book.front().net;
    for (const auto& m : book)
      if (month_begun(m.month)) balance = m.balance;
    t.set("balance", Tab::i(balance));
    t.set("scouting_budget", Tab::i(450000));
    t.set("scouting_budget_remaining", Tab::f(312500.5));
    t.commit();
    sink("managed_clubs", std::move(t.t));
  }

  // --- players --------------------------------------------------------------------------------

  std::string position_text(Pos p, uint8_t variant) const {
    // Variant 0 is the plain code, 1 the left side and any other value the right. A centre back
    // gives DC, DCL or DCR. Positions without a sided form, such as GK or DL, return the plain
    // code whatever the variant.
    if (variant == 0) return kPosCode[p];
    const bool left = variant == 1;
    switch (p) {
      case DC: return left ? "DCL" : "DCR";
      case AMC: return left ? "AMCL" : "AMCR";
      case ST: return left ? "STC" : "STR";
      case MC: return left ? "MCL" : "MCR";
      case DM: return left ? "DMCL" : "DMCR";
      default: return kPosCode[p];
    }
  }

  // Looks the name up among the attributes a player really has, and only then makes up a value.
  // The made-up one depends on the player's uid and the name, so it is repeatable: ability 140
  // gives 2 + 10 plus 0 to 4, which is 12 to 16.
  int attribute_value(const Player& p, const std::string& name) const {
    for (int a = 0; a < kAttrCount; ++a)
      if (name == kAttrNames[a]) return p.attr[static_cast<size_t>(a)];
    // A name the code tables know and we do not: a value of the player's level.
    uint64_t text_hash = 1469598103934665603ULL;  // FNV-1a: std::hash differs between libraries
    for (unsigned char ch : name) text_hash = (text_hash ^ ch) * 1099511628211ULL;
    const uint64_t h = hash_of(static_cast<uint64_t>(p.uid), text_hash);
    return std::clamp(static_cast<int>(2 + p.ca / 14 + h % 5), 1, 20);
  }

  void players() {
    Tab t({"uid", "full_name", "name", "age", "birth_date", "gender", "competition_gender", "nation_id", "club_uid",
           "club_name", "team_id", "team_uid", "team_slot", "loan_parent_club_uid", "loan_start", "loan_end",
           "natural_positions", "accomplished_positions", "attributes", "personality", "ability", "current_ability",
           "ca", "potential_ability", "potential", "pa", "reputation", "transfer_value", "transfer_value_state",
           "home_grown_nation_ids", "contract", "team_club_uid", "team_club_name", "on_loan", "loan_parent_club_name"});
    t.t.reserve_rows(w.players.size());
    // Attribute names: the code tables' list, then the hidden ones.
    std::vector<std::string> attr_names = w.codes.attributes;
    for (int a = kHiddenAttrFirst; a < kAttrCount; ++a)
      if (std::find(attr_names.begin(), attr_names.end(), kAttrNames[a]) == attr_names.end()) attr_names.push_back(kAttrNames[a]);
    std::vector<int> attr_index;
    for (const auto& n : attr_names) {
      // Stays -1 for a name that only the code tables know; attribute_value fills those in.
      int idx = -1;
      for (int a = 0; a < kAttrCount; ++a)
        if (n == kAttrNames[a]) idx = a;
      attr_index.push_back(idx);
    }
    const uint32_t k_attr = t.keys(attr_names);
    const uint32_t k_pers = t.keys(std::vector<std::string>(kPersonality, kPersonality + 8));
    const uint32_t k_ab[2] = {t.keys({"current", "potential", "potential_range"}), t.keys({"current", "potential", "potential_range_values"})};
    const uint32_t k_rep = t.keys({"home", "current", "world"});
    const uint32_t k_contract = t.keys({"wage", "end", "start", "kind", "squad_status", "clauses"});
    // Record values are matched to keys by position. The loan form has loan_end between start and
    // kind, so the row code further down must push that date at exactly that point.
    const uint32_t k_contract_loan = t.keys({"wage", "end", "start", "loan_end", "kind", "squad_status", "clauses"});
    const uint32_t k_clause = t.keys({"kind", "value"});
    const uint32_t k_tvs = t.keys({"kind", "low", "high"});
    // Column numbers are looked up once here, so that the loop over all players does not repeat a
    // search by name for each cell.
    const int c_uid = t.c("uid"), c_full = t.c("full_name"), c_name = t.c("name"), c_age = t.c("age"),
              c_birth = t.c("birth_date"), c_gender = t.c("gender"), c_cg = t.c("competition_gender"),
              c_nat = t.c("nation_id"), c_club = t.c("club_uid"), c_club_name = t.c("club_name"), c_team = t.c("team_id"),
              c_team_uid = t.c("team_uid"), c_slot = t.c("team_slot"), c_lp = t.c("loan_parent_club_uid"),
              c_ls = t.c("loan_start"), c_le = t.c("loan_end"), c_np = t.c("natural_positions"),
              c_ap = t.c("accomplished_positions"), c_attr = t.c("attributes"), c_pers = t.c("personality"),
              c_ab = t.c("ability"), c_tv = t.c("transfer_value"), c_tvs = t.c("transfer_value_state"),
              c_hg = t.c("home_grown_nation_ids"), c_con = t.c("contract"), c_tcu = t.c("team_club_uid"),
              c_tcn = t.c("team_club_name"), c_ol = t.c("on_loan"), c_lpn = t.c("loan_parent_club_name"),
              c_rep = t.c("reputation");
    for (const Player& p : w.players) {
      // One small number per player steers all the forms below through different divisors, so most
      // combinations of column names, value forms and gaps turn up across the squad lists.
      const uint8_t form = p.form;
      t.set(c_uid, Tab::i(p.uid));
      if (form % 29 != 3) t.set(c_full, t.text(person_name(p.first, p.last)));
      t.set(c_name, t.text(initial(p.first) + ". " + p.last));
      t.set(c_age, Tab::i(years_between(p.birth, w.game_date)));
      t.set(c_birth, t.text(iso_date(p.birth)));
      const bool women = p.gender == Gender::Women;
      // Five forms of the same fact: an enumeration record for two of the remainders, a dotted
      // text, a plain word, and no value at all for the last.
      switch (form % 5) {
        case 0: case 1: t.set(c_gender, women ? t.enm("WOMEN", 1) : t.enm("MEN", 0)); break;
        case 2: t.set(c_gender, t.text(women ? "Gender.WOMEN" : "Gender.MEN")); break;
        case 3: t.set(c_gender, t.text(women ? "Women" : "Men")); break;
        default: break;  // not recorded
      }
      // Written only for clubs whose own gender is recorded, so the players of a club with an
      // empty gender do not give it away through this column.
      if (p.club >= 0 && w.clubs[p.club].gender_recorded && form % 6 == 1)
        t.set(c_cg, women ? t.enm("WOMEN", 1) : t.text("men"));
      t.set(c_nat, Tab::i(w.nations[p.nation].id));
      // Free agents have club -1 and leave all club and team columns null; the test also keeps
      // p.team from being used as an index.
      if (p.club >= 0) {
        const Club& c = w.clubs[p.club];
        const Team& tm = w.teams[p.team];
        t.set(c_club, Tab::i(c.uid));
        t.set(c_club_name, t.text(c.name));
        t.set(form % 9 == 4 ? c_team_uid : c_team, Tab::i(tm.id));
        if (form % 17 != 8) t.set(c_slot, Tab::i(tm.slot));
        t.set(c_tcu, Tab::i(c.uid));
        t.set(c_tcn, t.text(c.name));
      }
      t.set(c_ol, Tab::b(p.parent_club >= 0));
      if (p.parent_club >= 0) {
        t.set(c_lp, Tab::i(w.clubs[p.parent_club].uid));
        t.set(c_lpn, t.text(w.clubs[p.parent_club].name));
        t.set(c_ls, t.text(iso_date(p.loan_start)));
        t.set(c_le, t.text(iso_date(p.loan_end)));
      }
      std::vector<Cell> np, ap;
      // side_variant runs parallel to natural, one entry per natural position. Accomplished
      // positions have no side and use the plain code.
      for (size_t i = 0; i < p.natural.size(); ++i) np.push_back(t.text(position_text(p.natural[i], p.side_variant[i])));
      for (Pos q : p.accomplished) ap.push_back(t.text(kPosCode[q]));
      t.set(c_np, t.list(np));
      t.set(c_ap, t.list(ap));
      std::vector<Cell> av;
      av.reserve(attr_names.size());
      for (size_t k = 0; k < attr_names.size(); ++k)
        av.push_back(Tab::i(attr_index[k] >= 0 ? p.attr[static_cast<size_t>(attr_index[k])] : attribute_value(p, attr_names[k])));
      t.set(c_attr, t.rec(k_attr, av));
      std::vector<Cell> pv;
      for (int k = 0; k < 8; ++k) pv.push_back(Tab::i(p.personality[static_cast<size_t>(k)]));
      t.set(c_pers, t.rec(k_pers, pv));
      // The shown range runs from 15 below to 10 above the true potential, but not under the
      // current ability nor over 200. Ability 120 with potential 150 gives 135 to 160; 190 with
      // 195 gives 190 to 200.
      const int lo = std::max(p.ca, p.pa - 15), hi = std::min(200, p.pa + 10);
      // Ability is written either as a record, with two names for its range, or as two plain
      // numbers under three pairs of column names. The last pair mixes a short name with a long
      // one.
      switch (form % 7) {
        case 0: case 1: case 2:
          t.set(c_ab, t.rec(k_ab[0], {Tab::i(p.ca), Tab::i(p.pa), t.list({Tab::i(lo), Tab::i(hi)})}));
          break;
        case 3: t.set(c_ab, t.rec(k_ab[1], {Tab::i(p.ca), Tab::i(p.pa), t.list({Tab::i(lo), Tab::i(hi)})})); break;
        case 4: t.set("current_ability", Tab::i(p.ca)); t.set("potential_ability", Tab::i(p.pa)); break;
        case 5: t.set("ca", Tab::i(p.ca)); t.set("pa", Tab::i(p.pa)); break;
        default: t.set("ca", Tab::i(p.ca)); t.set("potential", Tab::i(p.pa)); break;
      }
      t.set(c_rep, t.rec(k_rep, {Tab::i(p.rep_home), Tab::i(p.rep_current), Tab::i(p.rep_world)}));
      t.set(c_tv, Tab::i(p.value));
      switch (form % 4) {
        // The estimate spans 80 to 120 percent of the value in whole numbers, multiplied before
        // dividing so that small values do not become zero.
        case 0: t.set(c_tvs, t.rec(k_tvs, {t.text("estimate"), Tab::i(p.value * 8 / 10), Tab::i(p.value * 12 / 10)})); break;
        case 1: t.set(c_tvs, t.text(p.club < 0 ? "free_agent" : "set_by_club")); break;
        default: break;
      }
      std::vector<Cell> hg;
      for (int n : p.home_grown) hg.push_back(Tab::i(w.nations[n].id));
      t.set(c_hg, t.list(hg));
      if (p.club >= 0) {
        std::vector<Cell> clauses;
        // An odd clause kind is written as an enumeration record and an even one as a bare number.
        // The extra clauses of kinds 3 and 17 appear only beside a real one, so a player without a
        // clause gets an empty list.
        if (p.clause_kind >= 0) {
          clauses.push_back(t.rec(k_clause, {p.clause_kind % 2 ? t.enm("RELEASE_" + std::to_string(p.clause_kind), p.clause_kind)
                                                               : Tab::i(p.clause_kind),
                                             Tab::i(p.clause_value)}));
          // A clause that is not a release clause, worth more than any.
          if (form % 3 == 0) clauses.push_back(t.rec(k_clause, {Tab::i(3), Tab::i(p.clause_value * 3)}));
          if (form % 5 == 0) clauses.push_back(t.rec(k_clause, {Tab::i(17), Tab::i(p.clause_value / 2)}));
        }
        std::vector<Cell> cv = {Tab::i(p.wage), t.text(iso_date(p.contract_end)), t.text(iso_date(p.contract_start))};
        // Pushed third after the wage, in the place where k_contract_loan expects loan_end. The
        // same condition chooses the key set below, and the two must agree or every later value
        // would slip by one key.
        if (p.parent_club >= 0) cv.push_back(t.text(iso_date(p.loan_end)));
        cv.push_back(t.enm(kContractKind[p.contract_kind], p.contract_kind));
        cv.push_back(t.enm(kSquadStatus[p.squad_status], p.squad_status));
        cv.push_back(t.list(clauses));
        t.set(c_con, t.rec(p.parent_club >= 0 ? k_contract_loan : k_contract, cv));
      }
      t.commit();
    }
    sink("players", std::move(t.t));
  }

  // --- season statistics ----------------------------------------------------------------------

  const char* kind_text(const SeasonLine* line, uint64_t h) const {
    // Each kind has several spellings picked by the hash. A null line means the overall row, and
    // the Shield counts as a cup here even though its type text reads League.
    static const char* const overall[] = {"SeasonStatKind.OVERALL", "overall", "Overall"};
    static const char* const league[] = {"SeasonStatKind.LEAGUE", "league", "LEAGUE"};
    static const char* const cup[] = {"SeasonStatKind.CUP", "cup"};
    static const char* const cont[] = {"SeasonStatKind.CONTINENTAL", "continental"};
    if (!line) return overall[h % 3];
    switch (w.comps[line->comp].kind) {
      case CompKind::Cup: case CompKind::Shield: return cup[h % 2];
      case CompKind::Continental: return cont[h % 2];
      default: return league[h % 3];
    }
  }

  // Groups the season lines by player and team, writes their total as one overall row or two, and
  // then writes one row for each competition. The overall rows are sums of the same lines, so both
  // views agree except where a case is planted on purpose.
  void season_stats() {
    std::vector<std::string> cols = {"player_uid", "team_id", "team_uid", "team_slot", "club_uid", "appearances",
                                     "kind", "competition_id", "season_competition_id", "competition_uid",
                                     "season_competition_uid", "competition_name", "season_competition_name",
                                     "competition_type", "competition_kind", "average_rating", "data_flags"};
    for (int s = 0; s < kStatCount; ++s) cols.push_back(kStatName[s]);
    Tab t(cols);
    const int c_player = t.c("player_uid"), c_team = t.c("team_id"), c_team_uid = t.c("team_uid"),
              c_slot = t.c("team_slot"), c_club = t.c("club_uid"), c_apps = t.c("appearances"), c_kind = t.c("kind"),
              c_rating = t.c("average_rating"), c_flags = t.c("data_flags");
    std::vector<int> c_stat(kStatCount);
    for (int s = 0; s < kStatCount; ++s) c_stat[s] = t.c(kStatName[s]);
    // Lines grouped by player and team, in player order.
    std::vector<int> order(w.season.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    // Sorts positions and leaves w.season untouched. The group loop below relies on lines of the
    // same player and team being next to each other; the competition id settles the order inside a
    // group.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      const SeasonLine& x = w.season[static_cast<size_t>(a)];
      const SeasonLine& y = w.season[static_cast<size_t>(b)];
      if (x.player != y.player) return x.player < y.player;
      if (x.team != y.team) return x.team < y.team;
      return w.comps[x.comp].id < w.comps[y.comp].id;
    });
    bool null_planted = false;
    int pressure_planted = 0;
    auto stat_cells = [&](const std::array<double, kStatCount>& v, bool null_goals) {
      for (int s = 0; s < kStatCount; ++s) {
        // Fraction statistics are kept in hundredths in the World and written as real numbers, so
        // 250 becomes 2.5. The rest are cut to whole numbers.
        if (stat_is_fraction(s)) t.set(c_stat[s], Tab::f(v[static_cast<size_t>(s)] / 100.0));
        else t.set(c_stat[s], Tab::i(static_cast<int64_t>(v[static_cast<size_t>(s)])));
      }
      // Runs after the loop, which has already written the goals, and replaces them with a null.
      if (null_goals) t.set(c_stat[S_goals], Cell::null());
    };
    auto team_cells = [&](int player, int team, uint64_t h) {
      const Team& tm = w.teams[team];
      // The hash comes from the player and the team, so all rows of one group name the team in the
      // same way. Remainder 7 omits the id, and 2, 8, 14 and 20 use team_uid instead of team_id.
      const int form = static_cast<int>(h % 23);
      if (form == 7) {
        // No team id at all: the row serves every team of the player without its own row.
      } else if (form % 6 == 2) {
        t.set(c_team_uid, Tab::i(tm.id));
      } else {
        t.set(c_team, Tab::i(tm.id));
      }
      t.set(c_slot, Tab::i(tm.slot));
      t.set(c_club, Tab::i(w.clubs[tm.club].uid));
      (void)player;
    };
    size_t i = 0;
    while (i < order.size()) {
      size_t j = i;
      const SeasonLine& first = w.season[static_cast<size_t>(order[i])];
      std::array<double, kStatCount> sum{};
      int apps = 0;
      double rating_sum = 0;
      // Moves j to the first line of the next player or team while adding up. The group is then
      // the lines from i up to but not including j, and i jumps to j at the end.
      while (j < order.size() && w.season[static_cast<size_t>(order[j])].player == first.player &&
             w.season[static_cast<size_t>(order[j])].team == first.team) {
        const SeasonLine& l = w.season[static_cast<size_t>(order[j])];
        for (int s = 0; s < kStatCount; ++s) sum[static_cast<size_t>(s)] += l.v[static_cast<size_t>(s)];
        apps += l.apps;
        rating_sum += l.rating_sum;
        ++j;
      }
      const Player& p = w.players[first.player];
      const uint64_t h = hash_of(static_cast<uint64_t>(p.uid), static_cast<uint64_t>(w.teams[first.team].id));
      // A player whose pressures completed exceed the attempts, as the reader sometimes gives it.
      bool pressure_case = false;
      // At most two players get this case, the first suitable ones in player order: first-team
      // players with at least five appearances. Their uids are kept in w.plants so that a check
      // can find them.
      if (pressure_planted < 2 && apps >= 5 && w.teams[first.team].slot == 0 && h % 97 == 5) {
        pressure_case = true;
        ++pressure_planted;
        w.plants.pressure_flag_players.push_back(p.uid);
      }
      auto flags = [&](bool flag_text) -> std::string {
        // The two notes are joined with a semicolon. The pressure note appears on the overall row
        // when the hash is even and on the league rows when it is odd, so one player does not show
        // it in both places.
        std::string f = h % 19 == 4 ? "distance_estimated" : "";
        if (pressure_case && flag_text) f += std::string(f.empty() ? "" : ";") + "pressures_completed_exceeds_pressures_attempted";
        return f;
      };
      auto rating = [&](double rs, double rated) -> Cell {
        // No rated appearance means no average, and a null instead of a division by zero.
        // Otherwise the mean is rounded to two decimals: 34.27 over 5 is 6.854 and becomes 6.85.
        if (rated <= 0) return Cell::null();
        return Tab::f(static_cast<double>(static_cast<int64_t>(rs / rated * 100 + 0.5)) / 100.0);
      };
      // Overall: one row, or two rows that add up to it.
      const bool split = h % 41 == 11 && apps >= 4;
      std::array<double, kStatCount> a = sum, b{};
      if (pressure_case) a[S_pressures_completed] = a[S_pressures_attempted] + 2;
      // One row gets half of each total rounded down and the other the remainder, so the two add
      // up exactly: 7 becomes 3 and 4.
      if (split) {
        for (int s = 0; s < kStatCount; ++s) {
          const double x = sum[static_cast<size_t>(s)];
          b[static_cast<size_t>(s)] = stat_is_fraction(s) ? static_cast<double>(static_cast<int64_t>(x / 2)) : static_cast<double>(static_cast<int64_t>(x) / 2);
          a[static_cast<size_t>(s)] = x - b[static_cast<size_t>(s)];
        }
      }
      // Happens once, for the first suitable player of the managed team. Split and pressure cases
      // are excluded so that one row tests one thing. The competition rows keep their goals, so
      // the total can still be worked out.
      const bool null_goals = !null_planted && first.team == w.managed_team && !split && !pressure_case && apps >= 3;
      null_planted = null_planted || null_goals;
      if (null_goals) w.plants.null_goals_player = p.uid;
      auto overall_row = [&](const std::array<double, kStatCount>& v, int row_apps, double rs) {
        t.set(c_player, Tab::i(p.uid));
        team_cells(first.player, first.team, h);
        t.set(c_apps, Tab::i(row_apps));
        t.set(c_kind, t.text(kind_text(nullptr, h)));
        t.set(c_rating, rating(rs, v[S_rated_appearances]));
        const std::string f = flags(h % 2 == 0);
        if (!f.empty()) t.set(c_flags, t.text(f));
        stat_cells(v, null_goals);
        t.commit();
      };
      if (split) {
        // The row with the smaller half takes apps / 2 appearances and the other the rest: 7 gives
        // 3 and 4. The rating total is halved too, and each row's average is taken over its own
        // rated appearances.
        overall_row(b, apps / 2, rating_sum / 2);
        overall_row(a, apps - apps / 2, rating_sum - rating_sum / 2);
      } else {
        overall_row(a, apps, rating_sum);
      }
      for (size_t k = i; k < j; ++k) {
        const SeasonLine& l = w.season[static_cast<size_t>(order[k])];
        const Competition& c = w.comps[l.comp];
        t.set(c_player, Tab::i(p.uid));
        team_cells(l.player, l.team, h);
        t.set(c_apps, Tab::i(l.apps));
        // Mixing in the competition id lets the rows of one player name their competitions in
        // different ways.
        const uint64_t hk = hash_of(h, static_cast<uint64_t>(c.id));
        t.set(c_kind, t.text(kind_text(&l, hk)));
        // The competition: by id, by uid or by name, in either naming; now and then not at all.
        switch (hk % 16) {
          case 0: case 1: case 2: case 3: case 4: case 5: case 6: t.set("competition_id", Tab::i(c.id)); break;
          case 7: case 8: t.set("season_competition_id", Tab::i(c.id)); break;
          case 9: case 10: t.set("competition_uid", Tab::i(c.uid)); break;
          case 11: t.set("season_competition_uid", Tab::i(c.uid)); break;
          case 12: case 13: t.set("competition_name", t.text(c.name)); break;
          case 14: t.set("season_competition_name", t.text(c.name)); break;
          default: break;
        }
        t.set(hk % 3 == 0 ? "competition_kind" : "competition_type", t.text(c.type_text));
        std::array<double, kStatCount> v = l.v;
        // Raises the completed pressures only on league rows, by the same rule as the overall row,
        // so the two kinds of row show the same oddity.
        if (pressure_case && (c.kind == CompKind::League)) v[S_pressures_completed] = v[S_pressures_attempted] + 2;
        t.set(c_rating, rating(l.rating_sum, v[S_rated_appearances]));
        const std::string f = flags(c.kind == CompKind::League && h % 2 == 1);
        if (!f.empty()) t.set(c_flags, t.text(f));
        stat_cells(v, false);
        t.commit();
      }
      i = j;
    }
    sink("player_season_stats", std::move(t.t));
  }

  // --- fixtures, tables, matches --------------------------------------------------------------

  std::vector<int> fixture_order;  // matches with a fixture row, in id order

  // Numbers all matches except friendlies from 5000001, by date, competition id and home team id.
  // Comparing ids instead of positions keeps the order independent of how the vectors were filled.
  // It must run before the tables, because fixtures() and player_match_stats() read fixture_id.
  void assign_fixture_ids() {
    for (size_t mi = 0; mi < w.matches.size(); ++mi)
      if (!w.matches[mi].friendly) fixture_order.push_back(static_cast<int>(mi));
    std::sort(fixture_order.begin(), fixture_order.end(), [&](int a, int b) {
      const Match& x = w.matches[static_cast<size_t>(a)];
      const Match& y = w.matches[static_cast<size_t>(b)];
      if (x.date != y.date) return x.date < y.date;
      if (w.comps[x.comp].id != w.comps[y.comp].id) return w.comps[x.comp].id < w.comps[y.comp].id;
      return w.teams[x.home].id < w.teams[y.home].id;
    });
    fixture_ids.assign(w.matches.size(), 0);
    for (size_t k = 0; k < fixture_order.size(); ++k) {
      const int mi = fixture_order[k];
      fixture_ids[static_cast<size_t>(mi)] = 5000001 + static_cast<int64_t>(k);
      w.matches[static_cast<size_t>(mi)].fixture_id = fixture_ids[static_cast<size_t>(mi)];
    }
  }

  void fixtures() {
    Tab t({"id", "fixture_id", "match_key", "date", "competition_id", "competition_name", "home_team_id",
           "away_team_id", "home_goals", "away_goals", "home_score", "away_score", "home_team_goals",
           "away_team_goals", "played", "home_club_uid", "away_club_uid", "home_club_name", "away_club_name",
           "home_team_name", "away_team_name", "home_club_short_name", "away_club_short_name", "stadium_name"});
    // Planted: the managed team's 29 November fixture shares its id with a reserve fixture, and one
    // Dravonian fixture stands twice.
    int64_t target_id = 0;
    int reserve_twin = -1, dravonia_twice = -1;
    const int reserve = w.comp_by_id(231), drav = w.comp_by_id(601);
    // Picks the planted matches before any row is written, since the rows below need to know them.
    // The first match in id order that qualifies is taken for the reserve and the Dravonian case.
    for (int mi : fixture_order) {
      const Match& m = w.matches[static_cast<size_t>(mi)];
      if (m.date == day_number(2026, 11, 29) && (m.home == w.managed_team || m.away == w.managed_team)) target_id = m.fixture_id;
      if (m.comp == reserve && m.date >= day_number(2026, 11, 23) && reserve_twin < 0) reserve_twin = mi;
      if (m.comp == drav && m.played && m.date < w.game_date && !m.record_missing && m.date > day_number(2026, 10, 1) &&
          dravonia_twice < 0)
        dravonia_twice = mi;
    }
    if (target_id) w.plants.duplicated_fixture_ids.push_back(target_id);
    if (dravonia_twice >= 0) {
      w.plants.duplicated_fixture_ids.push_back(w.matches[static_cast<size_t>(dravonia_twice)].fixture_id);
      w.plants.ambiguous_record_keys.push_back(w.matches[static_cast<size_t>(dravonia_twice)].record_key);
    }
    for (int mi : fixture_order) {
      const Match& m = w.matches[static_cast<size_t>(mi)];
      if (m.drawn >= w.game_date) continue;  // an earlier save of the career: not drawn by then
      const Competition& c = w.comps[m.comp];
      const int nation = c.nation >= 0 ? w.nations[c.nation].index : -1;
      int64_t id = m.fixture_id;
      // Only the written id changes. The match keeps its own fixture_id in the World, so other
      // tables and the planted lists are not affected.
      if (mi == reserve_twin && target_id) id = target_id;
      // The id column depends on the nation: Arvenne uses fixture_id, Lusmaro match_key, the
      // others id. The first letter of the column name then decides the form, since match_key
      // holds a text and the others a number.
      const char* key = nation == 1 ? "fixture_id" : nation == 3 ? "match_key" : "id";
      if (key[0] == 'm') t.set(key, t.text(std::to_string(id)));
      else t.set(key, Tab::i(id));
      t.set("date", t.text(iso_date(m.date)));
      t.set("competition_id", Tab::i(c.id));
      // Only competitions in the names file may have an empty name, for all Lusmaro matches and
      // about one in ten elsewhere. A reader can recover those through the competition id; a
      // competition missing from the file shows the name from the save.
      const bool name_empty = c.in_names_file && (nation == 3 || hash_of(static_cast<uint64_t>(m.fixture_id)) % 10 == 0);
      t.set("competition_name", t.text(name_empty ? "" : c.in_names_file ? c.game_name : c.name));
      const Team& h = w.teams[m.home];
      const Team& a = w.teams[m.away];
      t.set("home_team_id", Tab::i(h.id));
      t.set("away_team_id", Tab::i(a.id));
      // Decided by the date and not by m.played, so an earlier game date turns later matches back
      // into unplayed ones and hides their scores.
      const bool played = m.previous_season || m.date < w.game_date;
      if (played && !m.score_hidden) {
        // Sarıvadi writes scores, Dravonia team goals and the others goals, in separate columns.
        // The unused columns stay null.
        const char* hk = nation == 2 ? "home_score" : nation == 4 ? "home_team_goals" : "home_goals";
        const char* ak = nation == 2 ? "away_score" : nation == 4 ? "away_team_goals" : "away_goals";
        t.set(hk, Tab::i(m.hg));
        t.set(ak, Tab::i(m.ag));
      }
      t.set("played", Tab::b(played));
      const Club& hc = w.clubs[h.club];
      const Club& ac = w.clubs[a.club];
      t.set("home_club_uid", Tab::i(hc.uid));
      t.set("away_club_uid", Tab::i(ac.uid));
      t.set("home_club_name", t.text(hc.name));
      t.set("away_club_name", t.text(ac.name));
      t.set("home_team_name", t.text(h.name));
      t.set("away_team_name", t.text(a.name));
      t.set("home_club_short_name", t.text(hc.short_name));
      t.set("away_club_short_name", t.text(ac.short_name));
      t.set("stadium_name", t.text(hc.stadium));
      t.commit();
      // The second row repeats the ids, the date, the goals and the played flag but leaves the
      // club, team and stadium columns null. The goal columns are fixed to the Dravonian names,
      // which fits because this match comes from competition 601.
      if (mi == dravonia_twice) {
        // The same row again.
        t.set(key, Tab::i(id));
        t.set("date", t.text(iso_date(m.date)));
        t.set("competition_id", Tab::i(c.id));
        t.set("competition_name", t.text(c.name));
        t.set("home_team_id", Tab::i(h.id));
        t.set("away_team_id", Tab::i(a.id));
        t.set("home_team_goals", Tab::i(m.hg));
        t.set("away_team_goals", Tab::i(m.ag));
        t.set("played", Tab::b(true));
        t.commit();
      }
      // The real score is kept for whoever checks how a reader treats a played match without
      // goals.
      if (m.score_hidden && played) w.plants.unscored_fixtures.push_back({m.fixture_id, m.hg, m.ag});
      if (m.guest) w.plants.guest_team_id = a.id;
    }
    sink("fixtures", std::move(t.t));
  }

  // Losses are not stored; they are what remains of played after wins and draws.
  struct Standing {
    int team = -1, played = 0, wins = 0, draws = 0, gf = 0, ga = 0;
    int points() const { return 3 * wins + draws; }
  };

  // Counts a table from the matches instead of storing one. Teams without a match still get a row
  // of zeros, because the map is filled from the team list first. With stage_only false all stages
  // of the competition count together.
  std::vector<Standing> table_of(const std::vector<int>& teams, int comp, int stage, bool stage_only) const {
    std::map<int, Standing> s;
    for (int ti : teams) s[ti].team = ti;
    for (const auto& m : w.matches) {
      if (m.comp != comp || !m.played || m.previous_season || m.guest || m.friendly) continue;
      if (m.date >= w.game_date) continue;  // an earlier save of the career: not played by then
      if (stage_only && m.stage != stage) continue;
      // Both sides must be in the given list. This is what cuts a group's table out of a
      // competition whose groups share one competition id.
      if (!s.count(m.home) || !s.count(m.away)) continue;
      // Each match is booked twice, once from either side, with goals for and against swapped. The
      // comparisons add 1 or 0, so a 2-1 home win adds a win to one team and only a match played
      // to the other.
      for (int side = 0; side < 2; ++side) {
        Standing& x = s[side == 0 ? m.home : m.away];
        const int f = side == 0 ? m.hg : m.ag, g = side == 0 ? m.ag : m.hg;
        x.played += 1;
        x.gf += f;
        x.ga += g;
        x.wins += f > g;
        x.draws += f == g;
      }
    }
    std::vector<Standing> out;
    for (auto& [_, v] : s) out.push_back(v);
    // Points, then goal difference, then goals scored. The team id comes last, so the order is
    // fully determined even when all else is equal.
    std::sort(out.begin(), out.end(), [&](const Standing& a, const Standing& b) {
      if (a.points() != b.points()) return a.points() > b.points();
      if (a.gf - a.ga != b.gf - b.ga) return a.gf - a.ga > b.gf - b.ga;
      if (a.gf != b.gf) return a.gf > b.gf;
      return w.teams[a.team].id < w.teams[b.team].id;
    });
    return out;
  }

  void league_tables() {
    Tab t({"competition_id", "type", "competition_type", "kind", "competition_class", "name", "rows"});
    // The key names for the place change, and some forms lack points, wins and draws. The values
    // in emit are pushed in the same order, with a test for each key a form lacks, so keys and
    // tests have to change together.
    const uint32_t k_row[4] = {
        t.keys({"team_id", "team_slot", "position", "played", "goals_for", "goals_against", "status", "points", "wins", "draws"}),
        t.keys({"team_id", "team_slot", "league_position", "played", "goals_for", "goals_against", "status", "points"}),
        t.keys({"team_id", "team_slot", "rank", "played", "goals_for", "goals_against", "status"}),
        t.keys({"team_id", "position", "played", "goals_for", "goals_against", "status", "points", "wins", "draws"})};
    // Takes rows already in table order and writes the place as the row number plus one. It
    // commits the row, including anything the caller has set beforehand.
    auto emit = [&](int64_t table_id, const std::string& type_key, const std::string& type, const std::string& name,
                    const std::vector<Standing>& rows, int form, const char* status) {
      t.set("competition_id", Tab::i(table_id));
      t.set(type_key, t.text(type));
      t.set("name", t.text(name));
      std::vector<Cell> cells;
      for (size_t k = 0; k < rows.size(); ++k) {
        const Standing& s = rows[k];
        const Team& tm = w.teams[s.team];
        std::vector<Cell> v = {Tab::i(tm.id)};
        if (form != 3) v.push_back(Tab::i(tm.slot));
        v.push_back(Tab::i(static_cast<int64_t>(k + 1)));
        v.push_back(Tab::i(s.played));
        v.push_back(Tab::i(s.gf));
        v.push_back(Tab::i(s.ga));
        v.push_back(t.text(status));
        if (form != 2) v.push_back(Tab::i(s.points()));
        if (form == 0 || form == 3) {
          v.push_back(Tab::i(s.wins));
          v.push_back(Tab::i(s.draws));
        }
        cells.push_back(t.rec(k_row[form], v));
      }
      t.set("rows", t.list(cells));
      t.commit();
    };
    for (size_t ci = 0; ci < w.comps.size(); ++ci) {
      const Competition& c = w.comps[ci];
      // The id decides the form. 224 % 3 is 2, so the managed league's table has rank as its place
      // column and no points, which a reader must work out or do without.
      const int form = static_cast<int>(c.id % 3);
      switch (c.kind) {
        case CompKind::League:
        case CompKind::Women:
          emit(c.table_id, "type", "League", c.name, table_of(c.teams, static_cast<int>(ci), 0, false), form, "save_consistent");
          if (c.split) {
            const auto all = table_of(c.teams, static_cast<int>(ci), 0, false);
            // The members of the two final rounds are found from their drawn matches, stage 1 for
            // the championship and any later stage for relegation. Before those are drawn both
            // lists are empty and no table is written.
            std::vector<int> champ, releg;
            for (const auto& m : w.matches)
              if (m.comp == static_cast<int>(ci) && m.stage > 0 && m.drawn < w.game_date)
                for (int x : {m.home, m.away}) {
                  auto& dst = m.stage == 1 ? champ : releg;
                  if (std::find(dst.begin(), dst.end(), x) == dst.end()) dst.push_back(x);
                }
            if (!champ.empty())
              emit(c.split_table_ids[0], "competition_type", "League", c.name + " - Championship Round",
                   table_of(champ, static_cast<int>(ci), 1, true), 0, "save_consistent");
            if (!releg.empty())
              emit(c.split_table_ids[1], "competition_type", "League", c.name + " - Relegation Round",
                   table_of(releg, static_cast<int>(ci), 2, true), 0, "save_consistent");
          }
          break;
        case CompKind::Reserve:
        case CompKind::Youth:
          // Set before emit so that it lands in the same row. The type there still says League, so
          // the class column is the one that marks a reserve or youth table.
          t.set("competition_class", t.text(c.kind == CompKind::Reserve ? "Reserve" : "Youth"));
          emit(c.table_id, "type", "League", c.name, table_of(c.teams, static_cast<int>(ci), 0, false), form, "unconfirmed");
          break;
        case CompKind::Shield:
        case CompKind::Continental:
          // All groups share the competition id and are told apart only by the name, with the
          // letter counted up from A.
          for (size_t g = 0; g < c.groups.size(); ++g) {
            if (c.kind == CompKind::Continental) t.set("competition_type", t.text(c.type_text));
            emit(c.id, "kind", "Group", c.name + " - Group " + static_cast<char>('A' + g),
                 table_of(c.groups[g], static_cast<int>(ci), 0, false), 1, "save_consistent");
          }
          break;
        case CompKind::Cup: break;
      }
    }
    // A fragment: a one-row play-off table of the Arvenne second division.
    const int arv2 = w.comp_by_id(302);
    if (arv2 >= 0) {
      // Cuts the full table down to its leader, so the table holds a single team that also stands
      // in the complete one. That team is noted in fragment_teams.
      auto rows = table_of(w.comps[arv2].teams, arv2, 0, false);
      rows.resize(1);
      emit(30299, "type", "League", "Arvenne Second League - Promotion Play-off", rows, 0, "unconfirmed");
      w.fragment_teams.push_back(rows[0].team);
    }
    sink("league_tables", std::move(t.t));
  }

  void player_match_stats() {
    Tab t({"player_uid", "player_name", "date", "competition_id", "opponent_team_id", "has_stats", "position",
           "minutes", "goals", "assists", "rating", "fouls_made", "fouls", "fouls_made_status", "fouls_status",
           "yellow_cards", "yellow_cards_status", "red_cards", "red_cards_status", "left_at_minute",
           "substituted_off_minute", "sub_off_minute", "came_on_at_minute", "substituted_on_minute", "sub_on_minute"});
    // Each flag makes its oddity happen once: one position written as a bare number and one
    // appearance without statistics, both for the managed team.
    bool plain_int = false, no_stats = false;
    for (const auto& a : w.appearances) {
      const Match& m = w.matches[static_cast<size_t>(a.match)];
      const Player& p = w.players[a.player];
      const int opp = m.home == a.team ? m.away : m.home;
      const uint64_t h = hash_of(static_cast<uint64_t>(p.uid), static_cast<uint64_t>(m.fixture_id));
      t.set("player_uid", Tab::i(p.uid));
      t.set("player_name", t.text(person_name(p.first, p.last)));
      t.set("date", t.text(iso_date(m.date)));
      t.set("competition_id", Tab::i(w.comps[m.comp].id));
      t.set("opponent_team_id", Tab::i(w.teams[opp].id));
      // The first managed-team substitute with fewer than 20 minutes loses his statistics. His
      // minutes and position are still written, so the row shows that he played.
      const bool stats = !(a.team == w.managed_team && !no_stats && a.minutes < 20 && a.came_on > 0);
      no_stats = no_stats || !stats;
      t.set("has_stats", Tab::b(stats));
      if (!plain_int && a.team == w.managed_team && h % 7 == 0) {
        t.set("position", Tab::i(static_cast<int64_t>(a.mask)));
        plain_int = true;
      } else {
        t.set("position", t.enm(mask_label(a.mask), static_cast<int64_t>(a.mask)));
      }
      t.set("minutes", Tab::i(a.minutes));
      if (stats) {
        t.set("goals", Tab::i(a.goals));
        t.set("assists", Tab::i(a.assists));
        // A negative rating means none was given, and the column stays null.
        if (a.rating >= 0) t.set("rating", Tab::f(a.rating));
        t.set(h % 4 == 1 ? "fouls" : "fouls_made", Tab::i(a.fouls));
        t.set("yellow_cards", Tab::i(a.yellows));
        t.set("red_cards", Tab::i(a.reds));
      }
      // Uses the same remainder as the value above, so the status sits under the matching name.
      // One row in three by hash has no status at all.
      if (h % 3 != 2) t.set(h % 4 == 1 ? "fouls_status" : "fouls_made_status", t.text("save_consistent"));
      if (h % 5 != 3) t.set("yellow_cards_status", t.text("save_consistent"));
      if (h % 5 != 4) t.set("red_cards_status", t.text(h % 2 ? "save_consistent" : "unconfirmed"));
      static const char* const off[] = {"left_at_minute", "substituted_off_minute", "sub_off_minute"};
      static const char* const on[] = {"came_on_at_minute", "substituted_on_minute", "sub_on_minute"};
      // The minute columns have three names each. The second uses h / 3, so that the names of the
      // two events are not tied to each other. A negative minute means the event did not happen.
      if (a.left_at >= 0) t.set(off[h % 3], Tab::i(a.left_at));
      if (a.came_on >= 0) t.set(on[(h / 3) % 3], Tab::i(a.came_on));
      t.commit();
    }
    sink("player_match_stats", std::move(t.t));
  }

  // --- tactics, selections, set pieces --------------------------------------------------------

  const RolePattern* pattern_for(const std::vector<RolePattern>& list, int bit, Rng& r) const {
    // Collects the patterns for the position bit and draws one. With no candidate it returns null
    // without drawing, so the later draws of the same stream depend on what the code tables
    // contain.
    std::vector<const RolePattern*> cand;
    for (const auto& p : list)
      if (p.position_bit == bit) cand.push_back(&p);
    if (cand.empty()) return nullptr;
    return cand[r.below(cand.size())];
  }

  // High bits of the phase's setting unit: role value and duty, as the role enumeration table has them.
  uint64_t setting_high(const std::vector<EnumMember>& roles, const std::map<std::string, uint64_t>& duties, uint64_t trail, Rng& r) const {
    for (const auto& m : roles) {
      // The upper 32 bits of a role value are compared with the pattern's trail bits, and the
      // first role that fits is used.
      if ((m.value >> 32) != trail) continue;
      uint64_t duty = 0;
      if (!m.duties.empty()) {
        auto it = duties.find(m.duties[r.below(m.duties.size())]);
        if (it != duties.end()) duty = it->second;
      } else if (!duties.empty()) {
        duty = duties.begin()->second;
      }
      // Only the lower 32 bits are returned, joined with the duty. A role value ending in 0x10
      // with duty 0x2 gives 0x12.
      return (m.value | duty) & 0xFFFFFFFFULL;
    }
    return 0x1;  // a role the enumeration does not know
  }

  uint64_t instruction_bits(const std::vector<int>& ids, Rng& r) const {
    uint64_t bits = 0;
    const int n = static_cast<int>(r.below(4));
    // One option of a layout group at most, so that no slot holds a pair that cannot both hold ("Take
    // More Risks" with "Take Fewer Risks"). A draw into a group already set is dropped: the draws stay as many.
    std::set<int> groups;
    for (int k = 0; k < n && !ids.empty(); ++k) {
      // Ids are used as bit numbers, so they must be below 64. An id without a layout group is set
      // every time it is drawn.
      const int id = ids[r.below(ids.size())];
      const auto g = w.codes.instruction_group.find(id);
      if (g == w.codes.instruction_group.end() || groups.insert(g->second).second) bits |= uint64_t{1} << id;
    }
    if (r.chance(0.1)) bits |= 1;  // bit 0 names no instruction
    if (r.chance(0.05) && !w.codes.unknown_instruction_ids.empty())
      bits |= uint64_t{1} << w.codes.unknown_instruction_ids[r.below(w.codes.unknown_instruction_ids.size())];
    return bits;
  }

  void tactics() {
    Tab t({"club_uid", "name", "team_slot", "mentality", "unknown", "slots"});
    std::vector<std::string> unknown_keys = {"style_code"};
    for (int i = 0; i < 19; ++i) unknown_keys.push_back("team_instruction_" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    std::vector<std::string> unknown_keys_no07 = unknown_keys;
    // Entry 0 is style_code, so entry 8 is team_instruction_07. The value list further down skips
    // the same number, and both must agree for the remaining values to meet their keys.
    unknown_keys_no07.erase(unknown_keys_no07.begin() + 8);
    const uint32_t k_unknown = t.keys(unknown_keys), k_unknown07 = t.keys(unknown_keys_no07);
    const uint32_t k_slot = t.keys({"number", "in_possession_mask", "out_of_possession_mask", "in_possession_settings",
                                    "out_of_possession_settings", "unknown"});
    const uint32_t k_slot_unknown = t.keys({"in_possession_role_bits", "out_of_possession_role_bits",
                                            "in_possession_trail_bits", "out_of_possession_trail_bits"});
    const uint32_t k_unit = t.keys({"second_bits_high", "head_byte", "first_bits"});
    // Describes one tactic before it is written. The seed starts its random streams, so it must
    // differ between tactics that should not come out alike.
    struct TacticSpec {
      int team;  // whose played roles the tactic keeps, -1 for none
      int club;
      int team_slot;
      int formation;
      std::string name;
      uint64_t seed;
      bool drop07;
    };
    std::vector<TacticSpec> specs;
    const int mf = w.teams[w.managed_team].formation;
    // The first five entries are the managed club's, and later code goes by their position: 0 to 3
    // get presets, and some oddities are tied to 2, 3 and 4. New tactics belong at the end. The
    // other clubs of the league follow with one tactic each, seeded by team id.
    specs.push_back({w.managed_team, w.managed_club, 0, mf, std::string("Main ") + kFormations[mf].name, 1, false});
    specs.push_back({-1, w.managed_club, 0, mf, "Main shape, away", 2, false});  // same in-possession positions
    specs.push_back({-1, w.managed_club, 0, (mf + 2) % 5, "Compact", 3, true});
    specs.push_back({-1, w.managed_club, 0, (mf + 1) % 5, "Pressing", 4, false});
    specs.push_back({w.clubs[w.managed_club].teams[1], w.managed_club, 1, w.teams[w.clubs[w.managed_club].teams[1]].formation,
                     "Reserves", 5, false});
    for (int ti : w.comps[w.comp_by_id(224)].teams)
      if (w.teams[ti].club != w.managed_club)
        specs.push_back({ti, w.teams[ti].club, 0, w.teams[ti].formation, "Standard", static_cast<uint64_t>(w.teams[ti].id), false});
    for (size_t si = 0; si < specs.size(); ++si) {
      const TacticSpec& s = specs[si];
      Rng r({w.opt.seed, 0x7AC71C5ULL, s.seed});
      t.set("club_uid", Tab::i(w.clubs[s.club].uid));
      t.set("name", t.text(s.name));
      t.set("team_slot", Tab::i(s.team_slot));
      const int mentality = static_cast<int>(r.range(2, 6));
      t.set("mentality", t.enm(kMentality[mentality], mentality));
      // Team instructions: one option per field, packed as the layout says; byte 2 is the mentality.
      uint64_t bytes[19] = {};
      for (const auto& f : w.codes.team_instruction_fields) {
        if (f.codes.empty()) continue;
        // An option's code can be spread over several bytes. Each part shifts the code, masks it
        // and adds it to its byte: code 6 with shift 1 and mask 3 puts 3 there.
        const uint64_t code = f.codes[r.below(f.codes.size())];
        for (const auto& part : f.parts)
          if (part.byte >= 0 && part.byte < 19) bytes[part.byte] |= (code >> part.shift) & part.mask;
      }
      // The managed club's first-team tactics: settings that fit their names over the neutral options
      // (the random draws above still happen, so every later draw stays as it was).
      if (si < 4) {
        // One row per tactic in the order of specs. The names are matched against the layout's
        // fields and options, and a field or option the layout lacks is passed over without an
        // error.
        static const std::vector<std::vector<std::pair<const char*, const char*>>> kPresets = {
            {{"PassingDirectness", "Shorter"}, {"AttackingWidth", "Wide"}, {"Patience", "WorkBallIntoBox"}},
            {{"PassingDirectness", "MoreDirect"}, {"Counter", "Yes"}, {"DefensiveLine", "Deeper"},
             {"TimeWasting", "MoreOften"}},
            {{"AttackingWidth", "Narrow"}, {"DefensiveLine", "Deeper"}, {"LineOfEngagement", "Low"},
             {"TriggerPress", "LessOften"}, {"Tempo", "Lower"}},
            {{"DefensiveLine", "Higher"}, {"LineOfEngagement", "High"}, {"TriggerPress", "MoreOften"},
             {"CounterPress", "Yes"}, {"Tempo", "Higher"}, {"DefensiveLineBehaviour", "StepUp"}},
        };
        static const char* const kNeutral[] = {"Balanced", "Standard", "Mid", "No", "Mixed"};
        for (const auto& f : w.codes.team_instruction_fields) {
          // The first neutral name the field knows is the starting point, and a preset for the
          // field then replaces it. A field with neither keeps its random option.
          std::optional<uint64_t> code;
          for (const char* n : kNeutral)
            if (auto it = f.option_code.find(n); it != f.option_code.end() && !code) code = it->second;
          for (const auto& [key, option] : kPresets[si])
            if (f.key == key)
              if (auto it = f.option_code.find(option); it != f.option_code.end()) code = it->second;
          if (!code) continue;
          // The part's bits are cleared first, because the random draw has already put an option
          // there and adding to it would mix two codes.
          for (const auto& part : f.parts)
            if (part.byte >= 0 && part.byte < 19)
              bytes[part.byte] = (bytes[part.byte] & ~part.mask) | ((*code >> part.shift) & part.mask);
        }
      }
      // Written after the option fields so that it wins over anything they put into byte 2. The
      // value matches the mentality column of the same row.
      bytes[2] = static_cast<uint64_t>(mentality);
      bytes[17] = r.below(256);
      bytes[18] = r.below(4);
      if (si == 3 && !w.codes.team_instruction_fields.empty()) {
        // A code that the layout does not list.
        const auto& f = w.codes.team_instruction_fields[0];
        if (!f.parts.empty()) bytes[f.parts[0].byte] = (bytes[f.parts[0].byte] & ~f.parts[0].mask) | f.parts[0].mask;
      }
      std::vector<Cell> uv = {Tab::i(static_cast<int64_t>(r.range(1, 12)))};
      for (int i = 0; i < 19; ++i)
        if (!(s.drop07 && i == 7)) uv.push_back(Tab::i(static_cast<int64_t>(bytes[i])));
      t.set("unknown", t.rec(s.drop07 ? k_unknown07 : k_unknown, uv));
      // The slots have their own stream, so a change in the number of team-instruction draws does
      // not alter the roles.
      Rng rs({w.opt.seed, 0x5107ULL, s.seed});
      if (si == 1) rs = Rng({w.opt.seed, 0x5107ULL, specs[0].seed + 77});
      std::vector<Cell> slots;
      for (int n = 0; n < 11; ++n) {
        const Pos ip = kFormations[s.formation].ip[n], oop = kFormations[s.formation].oop[n];
        uint64_t ip_mask = w.codes.mask_of(kPosCode[ip]), oop_mask = w.codes.mask_of(kPosCode[oop]);
        const char side = kFormations[s.formation].side[n];
        // A dash means the slot has no side. Otherwise the same side bit joins the position bit in
        // both phases, so the player stays on his side with and without the ball.
        if (side != '-') {
          auto it = w.codes.side_bit.find(std::string(1, side));
          if (it != w.codes.side_bit.end()) {
            ip_mask |= uint64_t{1} << it->second;
            oop_mask |= uint64_t{1} << it->second;
          }
        }
        // The pattern is drawn even when a stored role replaces it just below, so that the draws
        // for the later slots stay the same either way.
        const RolePattern* ipp = pattern_for(w.codes.ip_patterns, w.codes.bit_of(kPosCode[ip]), rs);
        if (s.team >= 0 && w.slot_roles[static_cast<size_t>(s.team)][static_cast<size_t>(n)] >= 0)
          ipp = &w.codes.ip_patterns[static_cast<size_t>(w.slot_roles[static_cast<size_t>(s.team)][static_cast<size_t>(n)])];
        const RolePattern* oopp = pattern_for(w.codes.oop_patterns, w.codes.bit_of(kPosCode[oop]), rs);
        uint64_t ip_role = ipp ? ipp->role_bits : 0, ip_trail = ipp ? ipp->trail_bits : 0;
        uint64_t oop_role = oopp ? oopp->role_bits : 0, oop_trail = oopp ? oopp->trail_bits : 0;
        const uint64_t ip_high = setting_high(w.codes.ip_roles, w.codes.ip_duties, ip_trail, rs);
        const uint64_t oop_high = setting_high(w.codes.oop_roles, w.codes.oop_duties, oop_trail, rs);
        // Role bits that name no single role: none at all, and two at once.
        if (si == 2 && n == 5) ip_role = 0;
        if (si == 3 && n == 6) oop_role |= oop_role << 1;
        const uint64_t ipi = instruction_bits(w.codes.ip_instruction_ids, rs);
        const uint64_t oopi = instruction_bits(w.codes.oop_instruction_ids, rs);
        // Splits the instruction bits into the lowest byte and the rest: 0x1234 becomes head_byte
        // 0x34 and first_bits 0x12. A reader has to join them again to get the ids.
        auto unit = [&](uint64_t high, uint64_t bits) {
          return t.rec(k_unit, {Tab::i(static_cast<int64_t>(high)), Tab::i(static_cast<int64_t>(bits & 0xFF)),
                                Tab::i(static_cast<int64_t>(bits >> 8))});
        };
        std::vector<Cell> ip_units = {unit(ip_high, ipi)};
        std::vector<Cell> oop_units = {unit(oop_high, oopi)};
        if (n == 8) ip_units.insert(ip_units.begin(), unit(0x2, 0x2));  // an older unit before the live one
        if (si == 4 && n == 10) oop_units.clear();                      // nothing stored for the phase
        const Cell unknown = t.rec(k_slot_unknown, {Tab::i(static_cast<int64_t>(ip_role)), Tab::i(static_cast<int64_t>(oop_role)),
                                                    Tab::i(static_cast<int64_t>(ip_trail)), Tab::i(static_cast<int64_t>(oop_trail))});
        slots.push_back(t.rec(k_slot, {Tab::i(n), Tab::i(static_cast<int64_t>(ip_mask)), Tab::i(static_cast<int64_t>(oop_mask)),
                                       t.list(ip_units), t.list(oop_units), unknown}));
      }
      t.set("slots", t.list(slots));
      t.commit();
    }
    sink("tactics", std::move(t.t));
  }

  void selections() {
    Tab t({"club_uid", "team_id", "team_slot", "substitute", "slot", "player_uid", "player_name"});
    // All teams of the managed club come first, then the first teams of the other clubs in its
    // league.
    std::vector<int> teams;
    for (int ti : w.clubs[w.managed_club].teams) teams.push_back(ti);
    for (int ti : w.comps[w.comp_by_id(224)].teams)
      if (w.teams[ti].club != w.managed_club) teams.push_back(ti);
    for (int ti : teams) {
      const Selection& s = w.selections[static_cast<size_t>(ti)];
      const Team& tm = w.teams[ti];
      auto row = [&](int pi, bool sub, int slot) {
        const Player& p = w.players[pi];
        t.set("club_uid", Tab::i(w.clubs[tm.club].uid));
        t.set("team_id", Tab::i(tm.id));
        t.set("team_slot", Tab::i(tm.slot));
        // Starters in slots 1, 5 and 9 have no substitute value, so a reader must tell from the
        // slot number that they start. Substitutes are marked every time.
        if (sub || slot % 4 != 1) t.set("substitute", Tab::b(sub));
        t.set("slot", Tab::i(slot));
        t.set("player_uid", Tab::i(p.uid));
        t.set("player_name", t.text(person_name(p.first, p.last)));
        t.commit();
      };
      for (size_t k = 0; k < s.starters.size(); ++k) row(s.starters[k], false, static_cast<int>(k));
      // The bench follows the eleven starters, so its slots begin at 11.
      for (size_t k = 0; k < s.bench.size(); ++k) row(s.bench[k], true, 11 + static_cast<int>(k));
      // Players named beyond the bench.
      int extra = 0;
      for (int pi : tm.players) {
        // At most two squad players who neither start nor sit on the bench are added, with slots
        // counted from the number the code tables give for such extras.
        if (extra >= 2) break;
        if (std::count(s.starters.begin(), s.starters.end(), pi) || std::count(s.bench.begin(), s.bench.end(), pi)) continue;
        row(pi, true, w.codes.extras_from_substitute_slot + extra++);
      }
    }
    sink("selections", std::move(t.t));
  }

  void set_piece_takers() {
    Tab t({"list_index", "team_id", "team_slot", "club_uid", "position", "player_uid", "player_name"});
    for (size_t ti = 0; ti < w.teams.size(); ++ti) {
      const Team& tm = w.teams[ti];
      // Teams too small for an eleven get no takers. The limit also makes sure the remainder below
      // is not taken by zero.
      if (tm.players.size() < 11) continue;
      // Takers: the squad's best at each kind of set piece.
      std::vector<int> squad = tm.players;
      // Equal abilities are settled by the player's position in the World, so the order is the
      // same on every run.
      std::sort(squad.begin(), squad.end(), [&](int a, int b) { return w.players[a].ca != w.players[b].ca ? w.players[a].ca > w.players[b].ca : a < b; });
      squad.resize(std::min<size_t>(squad.size(), 14));
      std::vector<int> lists = w.codes.set_piece_lists;
      if (static_cast<int>(ti) == w.managed_team) lists.push_back(lists.empty() ? 12 : lists.back() + 1);  // a list no table names
      for (int li : lists) {
        const int n = li == 0 ? 3 : 2;
        for (int k = 0; k < n; ++k) {
          // Spreads the duties over the best 14 players. List 4 with k = 1 gives 17 % 14 = 3, the
          // fourth best. Steps of 5 keep the two or three takers of one list different for squads
          // of 11 to 14.
          const Player& p = w.players[squad[static_cast<size_t>((li * 3 + k * 5) % static_cast<int>(squad.size()))]];
          t.set("list_index", Tab::i(li));
          t.set("team_id", Tab::i(tm.id));
          t.set("team_slot", Tab::i(tm.slot));
          t.set("club_uid", Tab::i(w.clubs[tm.club].uid));
          // List 5 leaves the first taker's position null and list 4 gives its second a 0. All
          // others count from 1.
          if (!(k == 0 && li == 5)) t.set("position", Tab::i(li == 4 && k == 1 ? 0 : k + 1));
          t.set("player_uid", Tab::i(p.uid));
          t.set("player_name", t.text(person_name(p.first, p.last)));
          t.commit();
        }
      }
    }
    sink("set_piece_takers", std::move(t.t));
  }

  // --- money, training, injuries --------------------------------------------------------------

  // A club's ledger, month by month from June (the last month of the season before, so that a save
  // of the summer holds the money it starts the window with): each month's balance is the one before
  // plus the month's result (transfers included); December's is the club's balance now.
  static constexpr int kFirstLedgerMonth = 6;
  // One month of a club's money. transfers is positive for money received and negative for money
  // spent, and net already contains it.
  struct LedgerMonth {
    int month = 0;
    int64_t income = 0, wage_bill = 0, other = 0, transfers = 0, net = 0, balance = 0;
  };
  std::vector<LedgerMonth> ledger(int ci) const {
    const Club& c = w.clubs[static_cast<size_t>(ci)];
    // Sums the weekly wages of everyone currently at the club, including players it has on loan.
    int64_t payroll = 0;
    for (const auto& p : w.players)
      if (p.club == ci) payroll += p.wage;
    std::vector<LedgerMonth> out;
    int64_t total = 0;
    for (int month = kFirstLedgerMonth; month <= 12; ++month) {
      LedgerMonth m;
      m.month = month;
      m.income = static_cast<int64_t>(c.quality * 9000000) + month * 10000;
      // A month counts as four and a third weeks: a weekly payroll of 300,000 costs 1,300,000.
      m.wage_bill = payroll * 4 + payroll / 3;
      m.other = m.income / 5;
      // Only August and September have transfers: spending that grows with the club's quality,
      // then a fixed sum coming in.
      m.transfers = month == 8 ? -static_cast<int64_t>(c.quality * 5000000) : month == 9 ? 750000 : 0;
      m.net = m.income - m.wage_bill - m.other + m.transfers;
      total += m.net;
      out.push_back(m);
    }
    // Works backwards from the December balance. If the seven results add up to 700,000 and
    // December must end at 22,750,000, the start is 22,050,000, and adding each month in turn
    // arrives at the target.
    int64_t balance = club_balance(c) - total;
    for (auto& m : out) m.balance = balance += m.net;
    return out;
  }
  // The months a save dated on the game date has begun.
  bool month_begun(int month) const { return day_number(2026, month, 1) <= w.game_date; }

  void finances() {
    Tab t({"club_uid", "club_name", "month", "transfer_budget_allocated", "balance", "transfer_budget_remaining",
           "wage_budget_weekly", "wage_payroll_weekly", "net", "net_transfers", "income_excluding_transfers",
           "wage_bill", "expenditure_excluding_transfers", "total_income", "total_expenditure"});
    // The managed club gets all the months begun. Up to seven others from its league follow with
    // only the first two entries of the month list, August and October.
    std::vector<int> clubs = {w.managed_club};
    for (int ti : w.comps[w.comp_by_id(224)].teams)
      if (w.teams[ti].club != w.managed_club && clubs.size() < 8) clubs.push_back(w.teams[ti].club);
    // Months out of order, as the save keeps them.
    const int months[] = {8, 10, 9, 7, 12, 11, 6};
    for (int ci : clubs) {
      const Club& c = w.clubs[ci];
      int64_t payroll = 0;
      for (const auto& p : w.players)
        if (p.club == ci) payroll += p.wage;
      // Divides before multiplying, so the payroll is first cut to whole hundreds: 12,345 gives
      // 123 * 110 = 13,530.
      const int64_t budget = payroll / 100 * 110;
      const auto book = ledger(ci);
      const int n = ci == w.managed_club ? static_cast<int>(std::size(months)) : 2;
      for (int k = 0; k < n; ++k) {
        const int month = months[k];
        if (!month_begun(month)) continue;
        // The book runs from June without gaps, so the month number less six is its position,
        // whatever order the rows are written in.
        const LedgerMonth& m = book[static_cast<size_t>(month - kFirstLedgerMonth)];
        char ym[8];
        std::snprintf(ym, sizeof ym, "2026-%02d", month);
        t.set("club_uid", Tab::i(c.uid));
        t.set("club_name", t.text(c.name));
        t.set("month", t.text(ym));
        t.set("transfer_budget_allocated", Tab::b(true));
        t.set("balance", Tab::i(m.balance));
        t.set("transfer_budget_remaining", Tab::i(static_cast<int64_t>(c.quality * 12000000) - (month > 8 ? 2500000 : 0)));
        t.set("wage_budget_weekly", Tab::i(budget));
        // The managed club's November row has no payroll, so a reader has to cope with a gap in
        // one month.
        if (!(ci == w.managed_club && month == 11)) t.set("wage_payroll_weekly", Tab::i(payroll));
        t.set("net", Tab::i(m.net));
        t.set("net_transfers", Tab::i(m.transfers));
        t.set("income_excluding_transfers", Tab::i(m.income));
        t.set("wage_bill", Tab::i(m.wage_bill));
        t.set("expenditure_excluding_transfers", Tab::i(m.wage_bill + m.other));
        // Transfers go to income when positive and to expenditure when negative, so total income
        // less total expenditure equals net in each row.
        t.set("total_income", Tab::i(m.income + std::max<int64_t>(0, m.transfers)));
        t.set("total_expenditure", Tab::i(m.wage_bill + m.other + std::max<int64_t>(0, -m.transfers)));
        t.commit();
      }
    }
    sink("finances", std::move(t.t));
  }

  void training() {
    Tab t({"club_uid", "team_slot", "schedule", "focus", "intensity", "rest_after_match", "match_preparation"});
    static const char* const focus[] = {"Attacking", "Defending", "Possession", "Fitness", "Set Pieces"};
    // The managed club and up to four others of its league, each with all its teams.
    std::vector<int> clubs = {w.managed_club};
    for (int ti : w.comps[w.comp_by_id(224)].teams)
      if (w.teams[ti].club != w.managed_club && clubs.size() < 5) clubs.push_back(w.teams[ti].club);
    for (int ci : clubs)
      for (int ti : w.clubs[ci].teams) {
        const Team& tm = w.teams[ti];
        // One stream per team id, so a team's training does not depend on which other clubs are
        // listed. The order of the draws below is part of the result.
        Rng r({w.opt.seed, 0x7EA1ULL, static_cast<uint64_t>(tm.id)});
        t.set("club_uid", Tab::i(w.clubs[ci].uid));
        t.set("team_slot", Tab::i(tm.slot));
        t.set("schedule", t.text(tm.slot == 0 ? "Match Preparation" : "Development"));
        t.set("focus", t.text(focus[r.below(5)]));
        t.set("intensity", t.text(r.chance(0.5) ? "Average" : "High"));
        t.set("rest_after_match", Tab::i(static_cast<int64_t>(r.range(1, 2))));
        t.set("match_preparation", t.text(r.chance(0.5) ? "Teamwork" : "Tactical"));
        t.commit();
      }
    sink("training", std::move(t.t));
  }

  void injuries() {
    Tab t({"kind", "player_uid", "player_name", "date", "type_name", "severity", "cause"});
    static const char* const types[] = {"Hamstring Strain", "Twisted Ankle", "Groin Strain", "Knee Ligament Damage", "Bruised Ribs", "Calf Strain"};
    auto row = [&](const Player& p, Cell kind, int days, int k) {
      t.set("kind", kind);
      t.set("player_uid", Tab::i(p.uid));
      t.set("player_name", t.text(person_name(p.first, p.last)));
      // The date lies the given number of days after the game date, and the severity below comes
      // from the same number: over 40 serious, over 14 moderate, otherwise minor.
      t.set("date", t.text(iso_date(w.game_date + days)));
      t.set("type_name", t.text(types[k % 6]));
      if (k % 3 != 2) t.set("severity", t.text(days > 40 ? "serious" : days > 14 ? "moderate" : "minor"));
      if (k % 4 != 3) t.set("cause", t.text(k % 2 ? "match" : "training"));
      t.commit();
    };
    int k = 0;
    for (int pi : w.teams[w.managed_team].players) {
      const Player& p = w.players[pi];
      if (k >= 3 || p.parent_club >= 0) continue;
      // k counts the rows and also sets their length: 9, 26 and 43 days. The first is minor, the
      // second moderate with its kind as plain text, and the third has no severity because 2 % 3
      // is 2.
      if (hash_of(static_cast<uint64_t>(p.uid)) % 6 == 1) row(p, k == 1 ? t.text("InjuryKind.TYPED") : t.enm("InjuryKind.TYPED", 1), 9 + 17 * k, k), ++k;
    }
    // A player out on loan from the managed club, and kinds other than a typed injury.
    for (const auto& p : w.players)
      if (p.parent_club == w.managed_club) {
        row(p, t.enm("InjuryKind.TYPED", 1), 21, 4);
        break;
      }
    // Both other kinds go to the last player of the managed squad, which must not be empty. The
    // two rows also differ in form, one being an enumeration record and the other a text.
    const Player& q = w.players[w.teams[w.managed_team].players.back()];
    row(q, t.enm("InjuryKind.KNOCK", 2), 3, 5);
    row(q, t.text("InjuryKind.ILLNESS"), 5, 6);
    for (int ti : w.comps[w.comp_by_id(224)].teams)
      if (ti != w.managed_team) {
        row(w.players[w.teams[ti].players[3]], t.enm("InjuryKind.TYPED", 1), 30, 7);
        break;
      }
    sink("injuries", std::move(t.t));
  }

  // --- staff ----------------------------------------------------------------------------------

  void staff() {
    Tab t({"uid", "staff_uid", "id", "full_name", "name", "age", "nation_id", "ability", "current_ability",
           "potential_ability", "ca", "pa", "job", "job_title", "job_name", "staff_job", "job_code", "job_title_id",
           "club_uid", "club_id", "club_name", "has_contract", "in_club_lists", "listed_club_uid", "contract",
           "contract_start", "contract_end", "wage", "personality", "unknown", "staff_block_raw",
           "staff_attributes_raw", "attribute_block_raw", "attributes", "block_40_values", "block_40_raw"});
    const uint32_t k_ab = t.keys({"current", "potential"});
    const uint32_t k_contract = t.keys({"start", "end", "wage"});
    // A record without keys, used where a contract is present but empty, which is not the same as
    // a null.
    const uint32_t k_empty = t.keys({});
    const uint32_t k_pers = t.keys(std::vector<std::string>(kPersonality, kPersonality + 8));
    std::vector<std::string> pref_keys;
    for (int i = 0; i < 6; ++i) pref_keys.push_back("preference_slot_" + std::to_string(i));
    pref_keys.push_back("flags");
    const uint32_t k_unknown = t.keys(pref_keys);
    const uint32_t k_block_map = t.keys({"0", "1", "2"});
    static const char* const block_keys[] = {"staff_attributes_raw", "attribute_block_raw", "attributes", "block_40_values", "block_40_raw"};
    for (const StaffMember& s : w.staff) {
      const uint64_t h = hash_of(static_cast<uint64_t>(s.uid));
      t.set(h % 10 == 3 ? "staff_uid" : h % 10 == 7 ? "id" : "uid", Tab::i(s.uid));
      t.set("full_name", t.text(person_name(s.first, s.last)));
      t.set("name", t.text(s.last));
      t.set("age", Tab::i(years_between(s.birth, w.game_date)));
      t.set("nation_id", Tab::i(w.nations[s.nation].id));
      switch (h % 5) {
        case 0: case 1: t.set("ability", t.rec(k_ab, {Tab::i(s.ca), Tab::i(s.pa)})); break;
        case 2: t.set("current_ability", Tab::i(s.ca)); t.set("potential_ability", Tab::i(s.pa)); break;
        default: t.set("ca", Tab::i(s.ca)); t.set("pa", Tab::i(s.pa)); break;
      }
      const JobInfo& job = kJobs[s.job];
      t.set("job", t.enm(job.label, job.raw));
      // This job has no name in the job enumeration, so the title stands in a separate text
      // column, one of two by hash.
      if (s.job == J_Unlabelled) {
        if (h % 2) t.set("job_title", t.text("Set Piece Coach"));
        else t.set("job_name", t.text("Set Piece Coach"));
      } else if (h % 6 == 1) {
        t.set("job_title", t.text(job.label));
      } else if (h % 6 == 2) {
        t.set("staff_job", t.text(job.label));
        t.set("job_code", Tab::i(job.raw));
      }
      if (h % 8 == 5) t.set("job_title_id", Tab::i(job.raw));
      if (s.club >= 0) {
        const Club& c = w.clubs[s.club];
        t.set(h % 9 == 4 ? "club_id" : "club_uid", Tab::i(c.uid));
        if (h % 13 != 6) t.set("club_name", t.text(c.name));
        t.set("listed_club_uid", Tab::i(c.uid));
        t.set("in_club_lists", Tab::b(true));
        t.set("contract_start", t.text(iso_date(s.contract_start)));
        t.set("contract_end", t.text(iso_date(s.contract_end)));
        if (s.wage >= 0) t.set("wage", Tab::i(s.wage));
        // About three in ten staff at a club, and those without a contract, get the empty record.
        // The start and end dates in their own columns are still written, so a reader can fall
        // back on them.
        if (h % 10 < 7 && s.has_contract)
          t.set("contract", t.rec(k_contract, {t.text(iso_date(s.contract_start)), t.text(iso_date(s.contract_end)),
                                                s.wage >= 0 ? Tab::i(s.wage) : Cell::null()}));
        else
          t.set("contract", t.rec(k_empty, {}));
      } else {
        t.set("in_club_lists", Tab::b(false));
      }
      t.set("has_contract", Tab::b(s.has_contract));
      std::vector<Cell> pv;
      for (int k = 0; k < 8; ++k) {
        const int v = s.personality[static_cast<size_t>(k)];
        // In one row of seven the first value is not whole: 12 becomes 12.7. A value of 20 would
        // leave the scale and becomes 19.7 instead.
        pv.push_back(h % 7 == 2 && k == 0 ? Tab::f(v + 0.7 > 20 ? 19.7 : v + 0.7) : Tab::i(v));
      }
      t.set("personality", t.rec(k_pers, pv));
      std::vector<Cell> uv;
      const bool hundred = h % 4 == 0;
      // A quarter of the staff have their preferences on a scale to one hundred instead of twenty.
      // A 14 is then written as 70, 69 or 68, depending on the hash.
      for (int k = 0; k < 6; ++k) uv.push_back(Tab::i(hundred ? s.preference[static_cast<size_t>(k)] * 5 - static_cast<int>(h % 3) : s.preference[static_cast<size_t>(k)]));
      uv.push_back(Tab::i(static_cast<int64_t>(h % 256)));
      t.set("unknown", t.rec(k_unknown, uv));
      // The raw 26-value block, under one of its names; a few rows carry broken forms.
      const uint64_t bf = (h >> 8) % 200;
      std::vector<Cell> block;
      for (int k = 0; k < 26; ++k) block.push_back(Tab::i(s.block[static_cast<size_t>(k)]));
      std::string key = "staff_block_raw";
      // A fifth of the rows put the block under one of the alternative names. The broken forms
      // have numbers below 160, so they all stay under staff_block_raw.
      if (bf >= 160) key = block_keys[bf % 5];
      if (bf == 3) block.pop_back();                        // 25 values
      if (bf == 4) block[5] = Tab::b(true);                 // a truth value
      if (bf == 5) block[9] = t.text("n/a");                // a text
      if (bf == 6) {
        t.set(key, t.rec(k_block_map, {block[0], block[1], block[2]}));  // a map, not a list
      } else if (bf != 7) {
        // For bf 7 neither branch runs and the row has no block at all.
        t.set(key, t.list(block));
      }
      t.commit();
    }
    sink("staff", std::move(t.t));
  }

  // --- the rest --------------------------------------------------------------------------------

  void optional_tables() {
    {
      Tab t({"player_uid", "club_uid", "wage", "start", "end", "kind"});
      for (int pi : w.teams[w.managed_team].players) {
        const Player& p = w.players[pi];
        t.set("player_uid", Tab::i(p.uid));
        t.set("club_uid", Tab::i(w.clubs[p.club].uid));
        t.set("wage", Tab::i(p.wage));
        t.set("start", t.text(iso_date(p.contract_start)));
        t.set("end", t.text(iso_date(p.contract_end)));
        t.set("kind", t.enm(kContractKind[p.contract_kind], p.contract_kind));
        t.commit();
      }
      sink("contracts", std::move(t.t));
    }
    {
      Tab t({"club_uid", "team_id", "routine", "kind", "target"});
      const Team& tm = w.teams[w.managed_team];
      for (const char* kind : {"corner_left", "corner_right", "free_kick_wide", "throw_in_attacking"}) {
        t.set("club_uid", Tab::i(w.clubs[tm.club].uid));
        t.set("team_id", Tab::i(tm.id));
        t.set("routine", t.text("Default"));
        t.set("kind", t.text(kind));
        // The first letter is enough to tell the corner routines from the free kick and the
        // throw-in.
        t.set("target", t.text(kind[0] == 'c' ? "Near Post" : "Far Post"));
        t.commit();
      }
      sink("set_pieces", std::move(t.t));
    }
    {
      Tab t({"club_uid", "staff_uid", "list", "role"});
      for (const auto& s : w.staff)
        if (s.club == w.managed_club) {
          t.set("club_uid", Tab::i(w.clubs[s.club].uid));
          t.set("staff_uid", Tab::i(s.uid));
          t.set("list", t.text(s.job == J_Scout || s.job == J_ChiefScout ? "scouting" : "coaching"));
          t.set("role", t.text(kJobs[s.job].label));
          t.commit();
        }
      sink("staff_lists", std::move(t.t));
    }
    {
      Tab t({"player_uid", "competition_id", "matches", "reason"});
      // Each first-team season line with a red card gives one suspension of one match, however
      // many cards the line holds.
      for (const auto& l : w.season)
        if (l.v[S_red_cards] > 0 && w.teams[l.team].slot == 0) {
          t.set("player_uid", Tab::i(w.players[l.player].uid));
          t.set("competition_id", Tab::i(w.comps[l.comp].id));
          t.set("matches", Tab::i(1));
          t.set("reason", t.text("Sent off"));
          t.commit();
        }
      sink("suspensions", std::move(t.t));
    }
    {
      Tab t({"club_uid", "sponsor", "kind", "value_per_season", "ends"});
      const Club& c = w.clubs[w.managed_club];
      t.set("club_uid", Tab::i(c.uid));
      t.set("sponsor", t.text("Nordhaven Logistics"));
      t.set("kind", t.text("Shirt"));
      t.set("value_per_season", Tab::i(4200000));
      t.set("ends", t.text("2028-06-30"));
      t.commit();
      t.set("club_uid", Tab::i(c.uid));
      t.set("sponsor", t.text("Brightfall Energy"));
      t.set("kind", t.text("Stadium"));
      t.set("value_per_season", Tab::i(1800000));
      t.set("ends", t.text("2030-06-30"));
      t.commit();
      sink("sponsorships", std::move(t.t));
    }
    {
      Tab t({"competition_id", "squad_size_max", "foreign_players_max", "home_grown_min", "substitutes"});
      for (const auto& c : w.comps) {
        t.set("competition_id", Tab::i(c.id));
        t.set("squad_size_max", Tab::i(c.kind == CompKind::Continental ? 25 : 30));
        // Continental competitions belong to no nation and leave the foreign player limit null.
        if (c.nation >= 0) t.set("foreign_players_max", Tab::i(c.level == 1 ? 8 : 6));
        t.set("home_grown_min", Tab::i(c.kind == CompKind::Continental ? 8 : 4));
        t.set("substitutes", Tab::i(c.kind == CompKind::Youth ? 7 : 9));
        t.commit();
      }
      sink("competition_rules", std::move(t.t));
    }
    {
      Tab t({"player_uid", "season", "club_uid", "club_name", "appearances", "goals"});
      for (int pi : w.teams[w.managed_team].players) {
        const Player& p = w.players[pi];
        Rng r({w.opt.seed, 0x415ULL, static_cast<uint64_t>(p.uid)});
        const int age = years_between(p.birth, w.game_date);
        // Goes back from 2025 by at most three seasons and not beyond the one at age 17. A player
        // of 18 gets one season and one of 17 none, because the lower limit is then 2026.
        for (int y = 2025; y >= 2026 - std::min(3, age - 17); --y) {
          t.set("player_uid", Tab::i(p.uid));
          t.set("season", t.text(std::to_string(y) + "/" + std::to_string((y + 1) % 100)));
          // A player on loan has his earlier seasons booked under the club that owns him, not the
          // one he plays for now.
          const Club& c = w.clubs[p.parent_club >= 0 ? p.parent_club : p.club];
          t.set("club_uid", Tab::i(c.uid));
          t.set("club_name", t.text(c.name));
          t.set("appearances", Tab::i(static_cast<int64_t>(r.range(0, 40))));
          t.set("goals", Tab::i(static_cast<int64_t>(p.pos == ST ? r.range(0, 20) : r.range(0, 4))));
          t.commit();
        }
      }
      sink("player_season_history", std::move(t.t));
    }
    {
      // Not one of the tables the import keeps whole.
      Tab t({"player_uid", "from_club_uid", "to_club_uid", "fee", "date", "kind"});
      // One row per player on loan, going from the owning club to the current one, with the loan's
      // first day as the date and no fee.
      for (const auto& p : w.players)
        if (p.parent_club >= 0) {
          t.set("player_uid", Tab::i(p.uid));
          t.set("from_club_uid", Tab::i(w.clubs[p.parent_club].uid));
          t.set("to_club_uid", Tab::i(w.clubs[p.club].uid));
          t.set("fee", Tab::i(0));
          t.set("date", t.text(iso_date(p.loan_start)));
          t.set("kind", t.enm("TransferKind.LOAN", 2));
          t.commit();
        }
      sink("transfers", std::move(t.t));
    }
  }

  // Fixture ids come first because later tables use them. season_stats, fixtures and league_tables
  // also record planted cases in the World, so a caller should read w.plants and w.fragment_teams
  // only after this has finished.
  void run() {
    assign_fixture_ids();
    nations();
    competitions();
    stages();
    clubs();
    managed_clubs();
    players();
    season_stats();
    fixtures();
    league_tables();
    player_match_stats();
    tactics();
    selections();
    set_piece_takers();
    finances();
    training();
    injuries();
    staff();
    optional_tables();
    // The records are moved, not copied, so the World no longer holds them and cannot be emitted a
    // second time.
    sink("match_stats_cfg", std::move(w.records));
  }
};

}  // namespace

void emit_tables(World& w, const TableSink& sink) {
  Emitter e(w, sink);
  e.run();
}

// Maps the database id, as a text key, to the name the game shows. Competitions marked as missing
// from the file are left out, and their names can then come only from the save itself.
fmk::Json competition_names_json(const World& w) {
  fmk::Json j = fmk::Json::object();
  std::vector<const Competition*> list;
  for (const auto& c : w.comps)
    if (c.in_names_file) list.push_back(&c);
  std::sort(list.begin(), list.end(), [](const Competition* a, const Competition* b) { return a->database_id < b->database_id; });
  for (const auto* c : list) j[std::to_string(c->database_id)] = c->game_name;
  return j;
}

fmk::Json info_json(const World& w) {
  fmk::Json j = fmk::Json::object();
  j["game_version"] = "27.3.1";
  j["build"] = 2710318;
  j["save_name"] = w.clubs[w.managed_club].name + " career";
  j["game_date"] = iso_date(w.game_date);
  // The last six digits come from the seed: 12345678 gives 27345678. Seeds that differ by a
  // multiple of a million share this uid, so the full seed is written as well.
  j["save_uid"] = static_cast<int64_t>(27000000 + w.opt.seed % 1000000);
  j["profile"] = w.opt.profile;
  j["seed"] = static_cast<int64_t>(w.opt.seed);
  j["game_language"] = w.opt.game_language;
  return j;
}

}  // namespace fmsave::gen
