/*
 * Decides which league each team plays in and derives league reputations and table competitions
 * from the result. League tables are matched to fixture competitions by comparing their team sets,
 * teams are tied to clubs through the clubs' own team lists, and the owners' nations decide
 * whether a competition is domestic. _league_memberships runs these steps in that order, because
 * each reads maps the earlier ones filled, and then settles on one identity per known team or
 * marks it undecided. _league_reputations works on such identities, _primary_table_competitions
 * repeats the table matching for teams whose primary league is given, and the diagnostics records
 * can be folded into one document and a summary line.
 */
#include "fm_kestry/adapters/fm27_leagues.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_field_status.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::adapters {

namespace {

// Lets ReaderTables::rows hand out a reference when there is nothing to read; the static lives
// until the program ends, so the reference stays valid.
const CompactTable& empty_table() {
  static const CompactTable t;
  return t;
}

// A set of team ids with its members in first-seen order.
struct TeamSet {
  // Grows only together with keys, so both have the same length and ids holds no duplicates.
  std::vector<Scalar> ids;
  std::unordered_set<std::string> keys;

  // Returns false for an id already present; table_view relies on this to keep its slots in step
  // with the ids.
  bool add(const Scalar& id) {
    if (!keys.insert(id.key()).second) return false;
    ids.push_back(id);
    return true;
  }
  // An empty other set counts as contained in every set, which is why match_table stops early for
  // a table without teams.
  bool contains_all(const TeamSet& other) const {
    for (const auto& k : other.keys) {
      if (!keys.count(k)) return false;
    }
    return true;
  }
  // Keys are unique, so equal size plus containment means the same members, whatever their order.
  bool operator==(const TeamSet& other) const { return keys.size() == other.keys.size() && contains_all(other); }
};

// Gathers the home and away teams of each competition. A null table gives an empty map, a fixture
// without a competition id is skipped, and a fixture with one null side still adds the other team.
IdMap<TeamSet> fixture_competitions(RowSubset fixtures) {
  IdMap<TeamSet> comps;
  if (!fixtures.table) return comps;
  const CompactTable& t = *fixtures.table;
  const int competition_col = t.column_index("competition_id"), home_col = t.column_index("home_team_id"),
            away_col = t.column_index("away_team_id");
  // Fixtures of one competition mostly follow one another: the set of the last id is kept.
  Cell last_cid;
  // Points into comps. The only put in the loop reassigns it at once, so it is never used after
  // the map has grown under it.
  TeamSet* set = nullptr;
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const size_t r = fixtures[i];
    CellView cid = t.at_or_null(r, competition_col);
    if (cid.is_null()) continue;
    const Cell& raw = cid.raw();
    // The shortcut applies only between two integer ids: the ids 7, 7, 9 cost two lookups instead
    // of three. With other cell types the map is asked for each fixture.
    if (!set || raw.type != CellType::Int || last_cid.type != CellType::Int || raw.v.i != last_cid.v.i) {
      set = comps.find(cid);
      if (!set) set = &comps.put(Scalar::of(cid), TeamSet{});
      last_cid = raw;
    }
    for (int side : {home_col, away_col}) {
      CellView team = t.at_or_null(r, side);
      if (!team.is_null()) set->add(Scalar::of(team));
    }
  }
  return comps;
}

// A league table reduced to its distinct teams. row_count counts all rows, including those without
// a team and repeated teams, so it can exceed the number of ids.
struct TableView {
  size_t row = 0;
  size_t row_count = 0;
  Scalar own_id;
  TeamSet teams;
  std::vector<Scalar> slots;  // table row team_slot per team, first row of the team
};

// A table whose rows cell is not a list keeps row_count 0 and is therefore treated as a fragment
// by _league_memberships.
TableView table_view(const CompactTable& t, size_t r) {
  TableView v;
  v.row = r;
  v.own_id = Scalar::of(t.at(r, "competition_id"));
  CellView rows = t.at(r, "rows");
  if (rows.type() != CellType::List) return v;
  v.row_count = rows.size();
  for (size_t i = 0; i < rows.size(); ++i) {
    CellView item = rows.at(i);
    CellView team = item.get("team_id");
    if (team.is_null()) continue;
    // The slot is stored only when the team is new, so slots[i] belongs to teams.ids[i]; a
    // repeated team keeps the slot of its first row, which may be null.
    if (v.teams.add(Scalar::of(team))) v.slots.push_back(Scalar::of(item.get("team_slot")));
  }
  return v;
}

// Fixture competitions whose team set equals the table's, else contains it, else the table's own id.
std::vector<Scalar> match_table(const TableView& table, const IdMap<TeamSet>& comps, bool prefer_own) {
  std::vector<Scalar> matches;
  // Without this, a table with no teams would pass the containment test against every fixture
  // competition.
  if (table.teams.ids.empty()) return matches;
  for (const auto& [id, set] : comps) {
    if (set == table.teams) matches.push_back(id);
  }
  // Containment is tried only when no set is equal: a table of 10 teams from a 20-team competition
  // matches here, but not if another competition has exactly those 10 teams.
  if (matches.empty()) {
    for (const auto& [id, set] : comps) {
      if (set.contains_all(table.teams)) matches.push_back(id);
    }
  }
  if (matches.empty() && !table.own_id.is_null()) matches.push_back(table.own_id);
  // Several competitions can share a team set. With prefer_own the table's own id settles that if
  // it is among the matches; otherwise all of them are returned and the caller has to cope with
  // more than one.
  if (prefer_own && matches.size() > 1 && !table.own_id.is_null()) {
    for (const auto& m : matches) {
      if (m == table.own_id) return {table.own_id};
    }
  }
  return matches;
}

// A club whose gender is unknown does not count as a men's club. The index must hold a table, as
// its pointer is dereferenced here.
bool is_mens_club(const ClubIndex& clubs, size_t row) {
  auto g = club_gender(*clubs.clubs, row);
  return g && *g == "men";
}

// A missing name gives empty text, which the label code in _league_memberships leaves out of its
// list.
std::string club_label_name(const CompactTable& clubs, size_t row) {
  CellView name = first_present_cell(clubs, row, {"club_name", "name"});
  return name.type() == CellType::Text ? std::string(name.text()) : (name.is_null() ? "" : cell_text(name));
}

Json sizes_json(const MainDomesticSizes& s) {
  Json out = Json::object();
  out["largest"] = s.largest;
  out["next"] = s.next;
  return out;
}

Json ids_json(const std::vector<Scalar>& ids) {
  Json out = Json::array();
  for (const auto& id : ids) out.push_back(id.json());
  return out;
}

// The cup flag is filled in the decision step, and only for teams that need a decision; until then
// it stays false.
struct Candidate {
  LeagueIdentity identity;
  bool cup = false;
};

}  // namespace

// ---- tables ----

const CompactTable& ReaderTables::rows(std::string_view name, bool required) const {
  // An absent table is an error only when it is required; otherwise it reads as empty. A table
  // that is present but not "ok" throws in both cases, so a failed read is not mistaken for a
  // table without rows.
  auto it = tables_->find(std::string(name));
  if (it == tables_->end()) {
    if (required) throw KeyError(std::string(name));
    return empty_table();
  }
  const TableResult& r = it->second;
  if (r.status != "ok") {
    // The status itself serves as the message when the reader left no exception text.
    const std::string message = r.exception_message && !r.exception_message->empty() ? *r.exception_message : r.status;
    throw ValueError("FM27 reader table unavailable: " + message);
  }
  return r.all_rows ? *r.all_rows : empty_table();
}

// Tells only that the table is listed: rows() can still throw for it if its status is not "ok".
bool ReaderTables::has(std::string_view name) const { return tables_->count(std::string(name)) != 0; }

// ---- clubs ----

std::optional<size_t> ClubIndex::row(const Scalar& uid) const {
  // An integer uid is answered from by_number alone, without building a text key. This works
  // because index_clubs also files each numeric key there.
  if (const int64_t* number = uid.int_value()) {
    auto it = by_number.find(*number);
    if (it == by_number.end()) return std::nullopt;
    return it->second;
  }
  auto it = by_uid.find(uid.key());
  if (it == by_uid.end()) return std::nullopt;
  return it->second;
}

// The same lookup for a table cell, so callers need not turn the cell into a Scalar first.
std::optional<size_t> ClubIndex::row(const CellView& uid) const {
  if (uid.type() == CellType::Int) {
    auto it = by_number.find(uid.as_int());
    if (it == by_number.end()) return std::nullopt;
    return it->second;
  }
  auto it = by_uid.find(id_key(uid));
  if (it == by_uid.end()) return std::nullopt;
  return it->second;
}

// The index keeps a pointer to the table, so the table must outlive it. When two rows carry the
// same uid, the later row is the one found.
ClubIndex index_clubs(const CompactTable& clubs) {
  ClubIndex index;
  index.clubs = &clubs;
  for (size_t r = 0; r < clubs.size(); ++r) {
    CellView uid = first_non_null(clubs, r, {"uid", "club_uid"});
    if (uid.is_null()) continue;
    std::string key = id_key(uid);
    // Every key that is a number's text (an integer, a whole float, a boolean) is also kept by
    // number, in the same order, so the last row of a number wins in both.
    int64_t number = 0;
    // The number must use up the whole key and print back to the same text. "42" is kept by number
    // too, while "042" parses to 42 but prints differently, and "42a" stops early, so both stay
    // text keys only.
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
    if (ec == std::errc() && end == key.data() + key.size() && std::to_string(number) == key)
      index.by_number[number] = r;
    index.by_uid[std::move(key)] = r;
  }
  // These two lists are indexed by table row, so the loop below also visits clubs without a uid;
  // skipping one would shift the entries after it.
  index.genders.reserve(clubs.size());
  index.gender_flags.reserve(clubs.size());
  const int gender_at = clubs.column_index("gender");
  for (size_t r = 0; r < clubs.size(); ++r) {
    const CellView g = gender_at < 0 ? CellView() : clubs.at(r, static_cast<size_t>(gender_at));
    const Json value = g.to_json();
    index.genders.push_back(normalize_gender(value));
    // Packs into one byte whether the cell held a gender and whether its value was truthy, which
    // the normalized gender alone does not show.
    index.gender_flags.push_back(static_cast<uint8_t>((present(g) ? ClubIndex::kGenderPresent : 0) |
                                                      (truthy(value) ? ClubIndex::kGenderTruthy : 0)));
  }
  return index;
}

// The nation may be a plain id or a record; from a record the first non-null of uid, id and raw is
// taken.
Scalar club_nation(const CompactTable& clubs, size_t row) {
  CellView n = clubs.at(row, "nation_id");
  if (n.type() == CellType::Record) return Scalar::of(first_non_null(n, {"uid", "id", "raw"}));
  return Scalar::of(n);
}

std::optional<std::string> club_gender(const CompactTable& clubs, size_t row) {
  return normalize_gender(clubs.at(row, "gender").to_json());
}

// Anything but an object gives no names, and entries whose value is not text are dropped without
// an error.
CompetitionNames competition_names_from(const Json& config) {
  CompetitionNames names;
  if (!config.is_object()) return names;
  for (const auto& [key, value] : config.items()) {
    if (value.is_string()) names[key] = value.get<std::string>();
  }
  return names;
}

// The file is optional: if it is missing the map is empty, and _league_memberships then labels
// leagues by their id and clubs.
CompetitionNames load_competition_names() {
  const auto path = paths::project_root() / "config" / "competition_names.json";
  if (!fs::exists(path)) return {};
  return competition_names_from(load_json_file(path));
}

// Null and booleans are not slot zero, so an unknown slot cannot make a club the owner. Text
// counts when it reads as the integer 0.
bool _team_slot_is_zero(const Json& slot) {
  if (slot.is_boolean() || slot.is_null()) return false;
  if (slot.is_number()) return slot.get<double>() == 0.0;
  if (slot.is_string()) {
    auto v = int_from_text(slot.get<std::string>());
    return v && *v == 0;
  }
  return false;
}

// Same rule for a Scalar: integers are tested first, then other numbers, then text; whatever
// remains is not zero.
bool _team_slot_is_zero(const Scalar& slot) {
  if (const int64_t* i = slot.int_value()) return *i == 0;
  if (slot.is_number()) return slot.number() == 0.0;
  if (const std::string* t = slot.text_value()) {
    auto v = int_from_text(*t);
    return v && *v == 0;
  }
  return false;
}

// Same rule for a cell; text goes through the Json overload so both read numbers from text alike.
bool _team_slot_is_zero(const CellView& slot) {
  switch (slot.type()) {
    case CellType::Int: return slot.as_int() == 0;
    case CellType::Float: return slot.as_double() == 0.0;
    case CellType::Text: return _team_slot_is_zero(Json(std::string(slot.text())));
    default: return false;
  }
}

// Finds the club a team belongs to. One listed club that exists in the index wins outright, then
// the only one holding the team in slot zero; failing that, clubs that agree on a nation still
// give the team that nation.
TeamOwner _owning_club(const Scalar& team_id, const TeamOwnerClubs& owners, const ClubIndex& clubs) {
  TeamOwner out;
  // A team no club lists keeps the default TeamOwner.
  const auto* listed = owners.find(team_id);
  if (!listed) return out;
  std::vector<const OwnerSlot*> candidates;
  std::vector<size_t> rows;
  for (const auto& o : *listed) {
    // Listed clubs missing from the index drop out before counting, so a team listed by two clubs
    // of which one is unknown is still "unique". candidates and rows grow together and share an
    // index.
    if (auto r = clubs.row(o.club_uid)) {
      candidates.push_back(&o);
      rows.push_back(*r);
    }
  }
  for (const auto* c : candidates) out.owner_club_ids.push_back(c->club_uid);
  // The one place where an owner club, its slot and its row are set, used for "unique" and
  // "slot_zero"; owns() tests for exactly these two.
  auto owned_by = [&](size_t i, const char* status) {
    out.owner_status = status;
    out.owner_club_uid = candidates[i]->club_uid;
    out.owner_team_slot = candidates[i]->slot;
    out.nation_id = club_nation(*clubs.clubs, rows[i]);
    out.club_row = rows[i];
    return out;
  };
  if (candidates.size() == 1) return owned_by(0, "unique");
  std::vector<size_t> zero;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (_team_slot_is_zero(candidates[i]->slot)) zero.push_back(i);
  }
  // With slots 0 and 3 the club holding slot 0 owns the team. With 0 and 0 two entries remain, and
  // the nation test below decides instead.
  if (zero.size() == 1) return owned_by(zero[0], "slot_zero");
  if (!candidates.empty()) {
    Scalar first;
    bool same = true;
    for (size_t i = 0; i < rows.size() && same; ++i) {
      Scalar nation = club_nation(*clubs.clubs, rows[i]);
      // A single club without a nation is enough to rule out "shared", since agreement cannot then
      // be shown.
      if (nation.is_null()) {
        same = false;
      } else if (i == 0) {
        // Nations are compared as text, so a number and the same number stored as text agree.
        first = nation;
      } else if (nation.text() != first.text()) {
        same = false;
      }
    }
    if (same) {
      // Only the nation is filled in: a shared team has no owner club, slot or row, but it still
      // counts towards a competition's scope.
      out.owner_status = "shared";
      out.nation_id = first;
      return out;
    }
  }
  // Also reached when clubs list the team but none of them is in the index; owner_club_ids is then
  // empty.
  out.owner_status = "ambiguous";
  return out;
}

// ---- records ----

Json CompetitionHomogeneity::to_json() const {
  Json out = Json::object();
  out["competition_id"] = competition_id.json();
  out["scope"] = scope;
  out["member_team_count"] = member_team_count;
  out["teams_with_nation"] = teams_with_nation;
  Json counts = Json::object();
  for (const auto& [nation, n] : nation_counts) counts[nation] = n;
  out["nation_counts"] = std::move(counts);
  out["dominant_nation_id"] = dominant_nation_id.json();
  out["dominant_nation_team_count"] = dominant_nation_team_count;
  out["dominant_nation_ratio"] = dominant_nation_ratio;
  return out;
}

// A decided and an undecided identity are written in different shapes. The undecided one sets the
// league fields to null but keeps team, slots, club and owner, so a reader must look at
// league_status first.
Json LeagueIdentity::to_json() const {
  Json out = Json::object();
  const bool resolved = league_status != "ambiguous" && league_status != "unavailable";
  if (resolved) {
    out["league_id"] = league_id.json();
    out["league_database_id"] = league_database_id.json();
    out["league"] = league.json();
    out["team_id"] = team_id.json();
    out["team_slot"] = team_slot.json();
    out["owner_team_slot"] = owner_team_slot.json();
    out["club_uid"] = club_uid.json();
    out["league_level"] = league_level ? Json(*league_level) : Json();
    out["league_status"] = league_status;
    out["competition_scope"] = competition_scope ? Json(*competition_scope) : Json();
    out["competition_homogeneity"] = competition_homogeneity ? competition_homogeneity->to_json() : Json();
    out["owner_status"] = owner_status;
    out["owner_nation_id"] = owner_nation_id.json();
  } else {
    out["team_id"] = team_id.json();
    out["league_id"] = nullptr;
    out["league_database_id"] = nullptr;
    out["league"] = nullptr;
    out["team_slot"] = team_slot.json();
    out["owner_team_slot"] = owner_team_slot.json();
    out["club_uid"] = club_uid.json();
    out["league_level"] = nullptr;
    out["league_status"] = league_status;
    // For "unavailable" the scope is written as null, while for "ambiguous" the key is left out
    // altogether.
    if (league_status == "unavailable") out["competition_scope"] = nullptr;
    if (competing_league_ids) out["competing_league_ids"] = ids_json(*competing_league_ids);
    out["owner_status"] = owner_status;
    out["owner_nation_id"] = owner_nation_id.json();
  }
  // The undecided branch has already written this list, hence the test for resolved.
  if (resolved && competing_league_ids) out["competing_league_ids"] = ids_json(*competing_league_ids);
  if (main_domestic_sizes) out["main_domestic_sizes"] = sizes_json(*main_domestic_sizes);
  return out;
}

// ---- memberships ----

namespace {

// With the other statuses owner_club_uid was never set, so callers put a null club into the
// identity.
bool owns(const TeamOwner& o) { return o.owner_status == "unique" || o.owner_status == "slot_zero"; }

// An identity for a team whose league could not be decided (or was never matched).
LeagueIdentity undecided(const Scalar& team, const TeamOwner& o, const char* status) {
  // No table row was chosen for this team, so the owner's slot stands in for team_slot as well.
  LeagueIdentity id;
  id.team_id = team;
  id.team_slot = o.owner_team_slot;
  id.owner_team_slot = o.owner_team_slot;
  id.club_uid = owns(o) ? o.owner_club_uid : Scalar();
  id.league_status = status;
  id.owner_status = o.owner_status;
  id.owner_nation_id = o.nation_id;
  return id;
}

// Searches a list instead of using a map so that counts stay in the order the keys first appeared.
template <class T>
void bump(std::vector<std::pair<std::string, T>>& counts, const std::string& key) {
  auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == key; });
  if (it == counts.end()) {
    counts.emplace_back(key, 1);
  } else {
    ++it->second;
  }
}

}  // namespace

// Returns an identity for each team that the clubs or the league tables name. Both pointers may be
// null: without names the labels are built from ids and clubs, and without diagnostics no records
// are made. A table the reader failed on throws before any matching starts.
TeamLeagues _league_memberships(const ReaderTables& tables, const CompetitionNames* names,
                                std::vector<Json>* diagnostics) {
  const CompactTable& league_tables = tables.rows("league_tables");
  const CompactTable& fixtures = tables.rows("fixtures");
  const CompactTable& competitions = tables.rows("competitions");
  const CompactTable& stages = tables.rows("stages");
  const CompactTable& clubs = tables.rows("clubs");

  // Database ids: the competitions' own, then the stages' where the competitions gave none.
  IdMap<Scalar> database_ids;
  IdMap<size_t> competition_rows;
  for (size_t r = 0; r < competitions.size(); ++r) {
    CellView id = first_non_null(competitions, r, {"competition_id", "uid", "id"});
    if (id.is_null()) continue;
    competition_rows.put(Scalar::of(id), r);
    CellView db = first_non_null(competitions, r, {"database_id", "editor_database_id"});
    if (!db.is_null()) database_ids.put(Scalar::of(id), Scalar::of(db));
  }
  // All stage rows of a competition are kept, because the cup test below reads each of them.
  IdMap<std::vector<size_t>> stage_rows;
  for (size_t r = 0; r < stages.size(); ++r) {
    CellView id = stages.at(r, "competition_id");
    if (id.is_null()) continue;
    if (auto* list = stage_rows.find(id)) {
      list->push_back(r);
    } else {
      stage_rows.put(Scalar::of(id), {r});
    }
    CellView db = first_non_null(stages, r, {"database_id", "competition_database_id"});
    // The lookup keeps a database id already known, so the competition's own id beats a stage's,
    // and the first stage that has one beats later stages.
    if (!db.is_null() && !database_ids.find(id)) database_ids.put(Scalar::of(id), Scalar::of(db));
  }

  const IdMap<TeamSet> fixture_comps = fixture_competitions({&fixtures, nullptr});

  // Table matching; a table of fewer than two rows is a fragment.
  std::vector<TableView> views;
  // Runs parallel to views, one entry per league table.
  std::vector<std::vector<Scalar>> matches;
  IdMap<TeamSet> members;
  IdMap<int64_t> table_row_count;
  int64_t fragments = 0;
  for (size_t r = 0; r < league_tables.size(); ++r) {
    TableView view = table_view(league_tables, r);
    // A fragment still pushes its view and an empty match list to keep the two lists aligned. Its
    // teams become known teams later, but they add nothing to members or table_row_count.
    if (view.row_count < 2) {
      ++fragments;
      views.push_back(std::move(view));
      matches.emplace_back();
      continue;
    }
    CellView rows = league_tables.at(r, "rows");
    // Counts rows, not distinct teams: a team listed twice in one table or once in each of two
    // tables gets 2 and so goes through the full decision below.
    for (size_t i = 0; i < rows.size(); ++i) {
      CellView team = rows.at(i).get("team_id");
      if (team.is_null()) continue;
      if (auto* n = table_row_count.find(team)) {
        ++*n;
      } else {
        table_row_count.put(Scalar::of(team), 1);
      }
    }
    std::vector<Scalar> m = match_table(view, fixture_comps, true);
    // Members come from the tables, not the fixtures, and add up over tables: two groups of 10
    // different teams matched to one competition give it 20 members.
    for (const auto& cid : m) {
      TeamSet* set = members.find(cid);
      if (!set) set = &members.put(cid, TeamSet{});
      for (const auto& team : view.teams.ids) set->add(team);
    }
    views.push_back(std::move(view));
    matches.push_back(std::move(m));
  }

  // Ownership of every known team: the teams the clubs list, then every team of every table.
  const ClubIndex club_index = index_clubs(clubs);
  TeamOwnerClubs owners;
  TeamSet known;
  for (size_t r = 0; r < clubs.size(); ++r) {
    const Scalar uid = Scalar::of(first_non_null(clubs, r, {"uid", "club_uid"}));
    CellView teams = clubs.at(r, "teams");
    if (teams.type() != CellType::List) continue;
    for (size_t i = 0; i < teams.size(); ++i) {
      CellView team = teams.at(i);
      // The team entry's id as the import reads it everywhere: team_id, else uid, else id.
      CellView tid = first_non_null(team, {"team_id", "uid", "id"});
      if (tid.is_null()) continue;
      const Scalar slot = Scalar::of(first_non_null(team, {"slot", "team_slot"}));
      auto* list = owners.find(tid);
      if (!list) list = &owners.put(Scalar::of(tid), {});
      auto same = std::find_if(list->begin(), list->end(), [&](const OwnerSlot& o) { return o.club_uid == uid; });
      // A club that lists the team twice keeps one entry with the later slot. Two entries would
      // make it look like two owners and rule out "unique".
      if (same != list->end()) {
        same->slot = slot;
      } else {
        list->push_back({uid, slot});
      }
      known.add(Scalar::of(tid));
    }
  }
  for (const auto& view : views) {
    CellView rows = league_tables.at(view.row, "rows");
    if (rows.type() != CellType::List) continue;
    for (size_t i = 0; i < rows.size(); ++i) {
      CellView team = rows.at(i).get("team_id");
      if (!team.is_null()) known.add(Scalar::of(team));
    }
  }
  // Owners are worked out once per team, before scope and candidates, since both steps read them
  // through owner_of.
  IdMap<TeamOwner> team_owner;
  team_owner.reserve(known.ids.size());
  std::vector<std::pair<std::string, int64_t>> ownership_counts;
  for (const auto& team : known.ids) {
    TeamOwner owner = _owning_club(team, owners, club_index);
    bump(ownership_counts, owner.owner_status);
    team_owner.put(team, std::move(owner));
  }
  // Static so that owner_of can return a reference even when the lookup finds nothing.
  static const TeamOwner kNoOwner;
  auto owner_of = [&](const Scalar& team) -> const TeamOwner& {
    const TeamOwner* o = team_owner.find(team);
    return o ? *o : kNoOwner;
  };

  // Competition scope from the member teams' owner nations.
  IdMap<std::shared_ptr<const CompetitionHomogeneity>> homogeneity;
  for (const auto& [cid, set] : members) {
    auto h = std::make_shared<CompetitionHomogeneity>();
    h->competition_id = cid;
    h->member_team_count = static_cast<int64_t>(set.ids.size());
    // Holds the original id for each entry of nation_counts, which stores only text; both are
    // appended together and share an index.
    std::vector<Scalar> first_value;
    for (const auto& team : set.ids) {
      const Scalar& nation = owner_of(team).nation_id;
      // Teams without a known nation are left out of the ratio as well as the counts, so they do
      // not lower a nation's share.
      if (nation.is_null()) continue;
      ++h->teams_with_nation;
      const std::string text = nation.text();
      auto it = std::find_if(h->nation_counts.begin(), h->nation_counts.end(),
                             [&](const auto& p) { return p.first == text; });
      if (it == h->nation_counts.end()) {
        h->nation_counts.emplace_back(text, 1);
        first_value.push_back(nation);
      } else {
        ++it->second;
      }
    }
    // On a tie the nation counted first is named.
    for (size_t i = 0; i < h->nation_counts.size(); ++i) {
      if (h->nation_counts[i].second > h->dominant_nation_team_count) {
        h->dominant_nation_team_count = h->nation_counts[i].second;
        h->dominant_nation_id = first_value[i];
      }
    }
    if (h->teams_with_nation > 0) {
      h->dominant_nation_ratio =
          static_cast<double>(h->dominant_nation_team_count) / static_cast<double>(h->teams_with_nation);
    }
    // Six teams with a known nation and a 90% share are needed. 18 of 20 gives 0.9 and is
    // domestic, 17 of 20 gives 0.85 and is international, and 5 of 5 is international because too
    // few teams are known.
    h->scope = h->teams_with_nation >= 6 && h->dominant_nation_ratio >= 0.9 ? "domestic" : "international";
    homogeneity.put(cid, std::move(h));
  }

  // Cup test per competition: its record merged with its stages (theirs win), plus its league tables.
  IdMap<bool> cup_cache;
  auto is_cup = [&](const Scalar& cid) {
    // The answer is cached because the test walks all league tables, and many teams can ask about
    // the same competition.
    if (const bool* cached = cup_cache.find(cid)) return *cached;
    static constexpr std::string_view kKeys[] = {"type", "competition_type", "kind", "competition_class", "name",
                                                 "competition_name"};
    std::vector<std::optional<std::string>> merged(std::size(kKeys));
    auto take = [&](const CompactTable& t, size_t r) {
      for (size_t k = 0; k < std::size(kKeys); ++k) {
        CellView c = t.at(r, kKeys[k]);
        if (c.is_null()) continue;
        // A non-null value that is not text is stored as empty text, so it still replaces what an
        // earlier record gave for that key.
        merged[k] = c.type() == CellType::Text ? std::string(c.text()) : std::string();
      }
    };
    if (const size_t* r = competition_rows.find(cid)) take(competitions, *r);
    if (const auto* list = stage_rows.find(cid)) {
      for (size_t r : *list) take(stages, r);
    }
    std::vector<std::string> texts;
    for (const auto& m : merged) {
      if (m) texts.push_back(*m);
    }
    // Texts of league tables are added beside the merged ones and override nothing. Only the
    // type-like keys are read here, not the names.
    for (size_t r = 0; r < league_tables.size(); ++r) {
      if (!(Scalar::of(league_tables.at(r, "competition_id")) == cid)) continue;
      for (auto key : {"type", "competition_type", "kind", "competition_class"}) {
        CellView c = league_tables.at(r, key);
        if (c.type() == CellType::Text) texts.emplace_back(c.text());
      }
    }
    // One text containing "cup" in any letter case is enough.
    const bool cup = std::any_of(texts.begin(), texts.end(),
                                 [](const std::string& t) { return casefold(t).find("cup") != std::string::npos; });
    cup_cache.put(cid, cup);
    return cup;
  };

  // Candidates: one per team and matched competition, the first table winning.
  IdMap<std::vector<Candidate>> candidates;
  for (size_t v = 0; v < views.size(); ++v) {
    const TableView& view = views[v];
    if (view.row_count < 2 || view.teams.ids.empty()) continue;
    // Senior only when every team's slot (the owner slot, else the table row's) is zero.
    bool senior = true;
    // The slots are parallel to the view's distinct teams. A null slot is not zero, so one team
    // whose slot is unknown makes the whole table "reserve_or_youth".
    for (size_t i = 0; i < view.teams.ids.size(); ++i) {
      const TeamOwner& o = owner_of(view.teams.ids[i]);
      const Scalar& slot = !o.owner_team_slot.is_null() ? o.owner_team_slot : view.slots[i];
      if (!_team_slot_is_zero(slot)) senior = false;
    }
    // Built at most once per table, and only if a label needs it. Empty text means it was built
    // but no club qualified, unlike an unset value.
    std::optional<std::string> club_names;
    for (const auto& cid : matches[v]) {
      Scalar db;
      if (const Scalar* d = database_ids.find(cid)) {
        db = *d;
      } else if (const Scalar* own = database_ids.find(view.own_id)) {
        db = *own;
      }
      Scalar label;
      if (names && !db.is_null()) {
        auto it = names->find(db.text());
        if (it != names->end()) label = it->second;
      }
      if (label.is_null()) {
        if (!club_names) {
          // The strongest men's clubs owning the table's teams name an unnamed league.
          std::vector<size_t> rows;
          for (const auto& team : view.teams.ids) {
            const TeamOwner& o = owner_of(team);
            if (!o.club_row || !owns(o)) continue;
            // A club that owns two of the table's teams is listed once.
            if (std::find(rows.begin(), rows.end(), *o.club_row) != rows.end()) continue;
            // Only numeric reputations get in, which the sort below depends on when it reads them
            // as doubles.
            if (!clubs.at(*o.club_row, "reputation").is_number() || !is_mens_club(club_index, *o.club_row)) continue;
            rows.push_back(*o.club_row);
          }
          std::stable_sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
            const double ra = clubs.at(a, "reputation").as_double();
            const double rb = clubs.at(b, "reputation").as_double();
            // Higher reputation comes first; equal ones are ordered by name without regard to
            // case, so the label does not depend on row order.
            if (ra != rb) return ra > rb;
            return casefold(club_label_name(clubs, a)) < casefold(club_label_name(clubs, b));
          });
          std::vector<std::string> picked;
          // Looks at the first three clubs only: one without a name is dropped and the fourth does
          // not take its place.
          for (size_t i = 0; i < rows.size() && i < 3; ++i) {
            std::string name = club_label_name(clubs, rows[i]);
            if (!name.empty()) picked.push_back(std::move(name));
          }
          club_names = join(picked, ", ");
        }
        // Competition 12 with clubs A, B and C becomes "League #12 (A, B, C)", and just "League
        // #12" when no club qualified.
        std::string text = "League #" + cid.text();
        if (!club_names->empty()) text += " (" + *club_names + ")";
        label = text;
      }
      const auto* h = homogeneity.find(cid);
      for (size_t i = 0; i < view.teams.ids.size(); ++i) {
        const Scalar& team = view.teams.ids[i];
        auto* list = candidates.find(team);
        if (!list) list = &candidates.put(team, {});
        // A second table of the same competition adds no further candidate, so label, slot and
        // level stay those of the first table.
        if (std::any_of(list->begin(), list->end(), [&](const Candidate& c) { return c.identity.league_id == cid; })) {
          continue;
        }
        const TeamOwner& o = owner_of(team);
        Candidate c;
        LeagueIdentity& id = c.identity;
        id.league_id = cid;
        id.league_database_id = db;
        id.league = label;
        id.team_id = team;
        // The slot the owning club gives wins over the one in the table row; owner_team_slot below
        // keeps the former alone, even when it is null.
        id.team_slot = !o.owner_team_slot.is_null() ? o.owner_team_slot : view.slots[i];
        id.owner_team_slot = o.owner_team_slot;
        id.club_uid = owns(o) ? o.owner_club_uid : Scalar();
        id.league_level = senior ? "senior" : "reserve_or_youth";
        id.league_status = "resolved";
        // The homogeneity record is shared by pointer among all teams of the competition, so it
        // must not change from here on.
        if (h && *h) {
          id.competition_scope = (*h)->scope;
          id.competition_homogeneity = *h;
        }
        id.owner_status = o.owner_status;
        id.owner_nation_id = o.nation_id;
        list->push_back(std::move(c));
      }
    }
  }

  // Decisions, in the order the teams first received a candidate.
  TeamLeagues result;
  result.reserve(known.ids.size());  // every team the candidates name is a known one
  std::vector<Json> decisions;
  for (auto& [team, list] : candidates) {
    const TeamOwner& o = owner_of(team);
    const int64_t* seen = table_row_count.find(team);
    const int64_t rows_seen = seen ? *seen : 0;
    // One competition and one table row leave nothing to decide. These teams skip the cup test and
    // get no diagnostics record.
    if (list.size() == 1 && rows_seen == 1) {
      result.put(team, std::move(list[0].identity));  // the candidate is not looked at again
      continue;
    }
    std::vector<Scalar> ids;
    for (auto& c : list) {
      // Every candidate's id is noted before any rule applies, so competing_league_ids also names
      // the competitions that lost.
      ids.push_back(c.identity.league_id);
      c.cup = is_cup(c.identity.league_id);
    }
    std::string decision = "ambiguous";
    int64_t domestic_count = 0;
    std::optional<MainDomesticSizes> sizes;
    const Candidate* chosen = nullptr;
    // One competition but several rows, from more than one of its tables or a repeated row: the
    // sole candidate is taken as it is.
    if (list.size() == 1) {
      decision = "collapsed_same_competition";
      chosen = &list[0];
    } else {
      std::vector<size_t> senior_league;
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].identity.league_level == "senior" && !list[i].cup) senior_league.push_back(i);
      }
      // First rule: exactly one senior competition that is not a cup. A team in a senior league
      // and a cup gets the league.
      if (senior_league.size() == 1) {
        decision = "resolved_senior";
        chosen = &list[senior_league[0]];
      } else {
        // Senior domestic competitions (cups included) of the team's own nation.
        const Scalar own = o.owner_status == "ambiguous" ? Scalar() : o.nation_id;
        std::vector<size_t> domestic;
        // Without a known nation the list stays empty, no rule can choose and the team ends up
        // "ambiguous".
        if (!own.is_null()) {
          for (size_t i = 0; i < list.size(); ++i) {
            const auto& id = list[i].identity;
            if (id.league_level != "senior" || id.competition_scope != "domestic") continue;
            const auto& h = id.competition_homogeneity;
            // The scope alone is not enough: a competition dominated by another nation is domestic
            // too, but not for this team.
            if (h && !h->dominant_nation_id.is_null() && h->dominant_nation_id.text() == own.text()) {
              domestic.push_back(i);
            }
          }
        }
        domestic_count = static_cast<int64_t>(domestic.size());
        if (domestic.size() == 1) {
          decision = "resolved_domestic";
          chosen = &list[domestic[0]];
        } else if (domestic.size() >= 2) {
          auto size_of = [&](size_t i) {
            const auto& h = list[i].identity.competition_homogeneity;
            return h ? h->member_team_count : 0;
          };
          std::stable_sort(domestic.begin(), domestic.end(), [&](size_t a, size_t b) { return size_of(a) > size_of(b); });
          sizes = MainDomesticSizes{size_of(domestic[0]), size_of(domestic[1])};
          // The largest needs at least 8 teams and 1.5 times the next. 20 against 12 passes (18
          // needed), 20 against 14 does not (21 needed), and 6 against 2 fails on the minimum.
          if (sizes->largest >= 8 && static_cast<double>(sizes->largest) >= 1.5 * static_cast<double>(sizes->next)) {
            decision = "resolved_main_domestic";
            chosen = &list[domestic[0]];
          }
        }
      }
    }
    LeagueIdentity identity;
    if (chosen) {
      identity = chosen->identity;
      // A collapsed identity keeps the status "resolved" and lists no competitors, since only one
      // competition was involved.
      if (decision != "collapsed_same_competition") {
        identity.league_status = decision;
        identity.competing_league_ids = ids;
      }
      if (decision == "resolved_main_domestic") identity.main_domestic_sizes = sizes;
    } else {
      identity = undecided(team, o, "ambiguous");
      identity.competing_league_ids = ids;
      // The sizes are kept here too when two or more domestic competitions were compared, which
      // shows why none of them won.
      identity.main_domestic_sizes = sizes;
    }
    result.put(team, std::move(identity));

    // These records carry no record_type, which is how membership_diagnostics_document tells them
    // from the others.
    if (diagnostics) {
      Json rec = Json::object();
      rec["team_id"] = team.json();
      rec["competition_ids"] = ids_json(ids);
      rec["decision"] = decision;
      Json levels = Json::object(), classes = Json::object(), homog = Json::object();
      for (const auto& c : list) {
        const std::string key = c.identity.league_id.text();
        const Json level = c.identity.league_level ? Json(*c.identity.league_level) : Json();
        levels[key] = level;
        // A cup is shown as "cup" here whatever its level, while league_levels above still gives
        // the level.
        classes[key] = c.cup ? Json("cup") : level;
        homog[key] = c.identity.competition_homogeneity ? c.identity.competition_homogeneity->to_json() : Json();
      }
      rec["league_levels"] = std::move(levels);
      rec["competition_classes"] = std::move(classes);
      rec["competition_homogeneity"] = std::move(homog);
      rec["domestic_candidates"] = domestic_count;
      rec["main_domestic_sizes"] = sizes ? sizes_json(*sizes) : Json();
      rec["table_row_count"] = rows_seen;
      rec["owner_status"] = o.owner_status;
      rec["owner_nation_id"] = o.nation_id.json();
      decisions.push_back(std::move(rec));
    }
  }

  // Teams matched to no competition.
  for (const auto& team : known.ids) {
    // This gives each known team an entry: a team seen only in a fragment, or listed by a club but
    // in no table, ends up "unavailable".
    if (!result.contains(team)) result.put(team, undecided(team, owner_of(team), "unavailable"));
  }

  if (diagnostics) {
    // Team decisions come first, followed by the fragment count, the ownership counts and one
    // scope record per competition.
    for (auto& d : decisions) diagnostics->push_back(std::move(d));
    Json fragment = Json::object();
    fragment["record_type"] = "fragment_tables_ignored";
    fragment["count"] = fragments;
    diagnostics->push_back(std::move(fragment));
    Json ownership = Json::object();
    ownership["record_type"] = "ownership_counts";
    Json counts = Json::object();
    for (const auto& [status, n] : ownership_counts) counts[status] = n;
    ownership["counts"] = std::move(counts);
    diagnostics->push_back(std::move(ownership));
    for (const auto& [cid, h] : homogeneity) {
      Json rec = Json::object();
      rec["record_type"] = "competition_scope";
      const Json fields = h->to_json();
      for (auto it = fields.begin(); it != fields.end(); ++it) rec[it.key()] = it.value();
      diagnostics->push_back(std::move(rec));
    }
  }
  return result;
}

// Sorts the records by record_type into one document. Records without a type are team decisions,
// and records of an unknown type are passed over.
Json membership_diagnostics_document(const std::vector<Json>& records) {
  Json duplicates = Json::array();
  Json ownership = Json::object();
  Json fragments = 0;
  Json competitions = Json::array();
  int64_t collapsed = 0, senior = 0, domestic = 0, main = 0, ambiguous = 0;
  for (const auto& rec : records) {
    const std::string type = jstr_or(rec, "record_type", "");
    if (type == "fragment_tables_ignored") {
      fragments = rec.contains("count") ? rec.at("count") : Json(0);
    } else if (type == "ownership_counts") {
      if (const Json* c = jfind(rec, "counts")) ownership = *c;
    } else if (type == "competition_scope") {
      competitions.push_back(rec);
    } else if (type.empty()) {
      const std::string d = jstr_or(rec, "decision", "");
      if (d == "collapsed_same_competition") ++collapsed;
      if (d == "resolved_senior") ++senior;
      if (d == "resolved_domestic") ++domestic;
      if (d == "resolved_main_domestic") ++main;
      if (d == "ambiguous") ++ambiguous;
      // Each team decision is listed, even one whose text matches none of the counters above.
      duplicates.push_back(rec);
    }
  }
  Json doc = Json::object();
  doc["duplicates"] = std::move(duplicates);
  doc["ownership"] = std::move(ownership);
  doc["fragment_tables_ignored"] = std::move(fragments);
  doc["competitions"] = std::move(competitions);
  Json counts = Json::object();
  counts["collapsed"] = collapsed;
  counts["resolved_senior"] = senior;
  counts["resolved_domestic"] = domestic;
  counts["resolved_main_domestic"] = main;
  counts["ambiguous"] = ambiguous;
  doc["counts"] = std::move(counts);
  return doc;
}

std::string membership_summary_line(const Json& document, const std::string& path) {
  const Json* counts = jfind(document, "counts");
  // A document without counts, or without one of them, shows 0 instead of failing.
  auto n = [&](const char* key) { return counts ? value_text(counts->contains(key) ? counts->at(key) : Json(0)) : "0"; };
  const Json* fragments = jfind(document, "fragment_tables_ignored");
  return "League membership duplicates: collapsed=" + n("collapsed") + ", resolved-senior=" + n("resolved_senior") +
         ", resolved-domestic=" + n("resolved_domestic") + ", resolved-main-domestic=" + n("resolved_main_domestic") +
         ", ambiguous=" + n("ambiguous") + "; fragment_tables_ignored=" + (fragments ? value_text(*fragments) : "0") +
         "; diagnostics -> " + path;
}

// ---- reputations ----

LeagueReputations _league_reputations(const TeamLeagues& identities, const ClubIndex& clubs) {
  // What is gathered per league: seen holds club keys, so a club with two teams in a league adds
  // its reputation once. The reputations are views of cells in the clubs table, which must stay in
  // place until the medians are taken.
  struct League {
    std::optional<std::string> level;
    std::unordered_set<std::string> seen;
    std::vector<CellView> reputations;
  };
  IdMap<League> leagues;
  for (const auto& [team, identity] : identities) {
    // Ambiguous and unavailable identities have no league id and add nothing.
    if (identity.league_id.is_null()) continue;
    League* league = leagues.find(identity.league_id);
    if (!league) league = &leagues.put(identity.league_id, League{});
    // The last identity read decides the league's level.
    league->level = identity.league_level;
    // Only senior teams with an owner club count; the checks below also drop clubs missing from
    // the index, without a numeric reputation or not known to be men's.
    if (identity.league_level != "senior" || identity.club_uid.is_null() || !clubs.clubs) continue;
    auto row = clubs.row(identity.club_uid);
    if (!row) continue;
    CellView rep = clubs.at(*row, "reputation");
    if (!rep.is_number() || !is_mens_club(clubs, *row)) continue;
    if (league->seen.insert(identity.club_uid.key()).second) league->reputations.push_back(rep);
  }
  LeagueReputations out;
  for (const auto& [id, league] : leagues) {
    // Such a league still gets an entry, with a null value, so it differs from a league that no
    // identity names.
    if (league.level != "senior" || league.reputations.size() < 6) {
      out.put(id, Scalar());
      continue;
    }
    std::vector<CellView> reps = league.reputations;
    std::stable_sort(reps.begin(), reps.end(),
                     [](const CellView& a, const CellView& b) { return a.as_double() < b.as_double(); });
    const size_t n = reps.size();
    // The result is the median. With 7 clubs it is the sorted value at index 3, kept in its own
    // number type; with 6 it is the mean of indexes 2 and 3 as a real number, so 5000 and 5001
    // give 5000.5.
    if (n % 2 == 1) {
      out.put(id, Scalar::of(reps[n / 2]));
    } else {
      out.put(id, Scalar::real((reps[n / 2 - 1].as_double() + reps[n / 2].as_double()) / 2.0));
    }
  }
  return out;
}

// ---- league-table competitions ----

IdMap<Scalar> _primary_table_competitions(RowSubset league_tables, RowSubset fixtures,
                                          const IdMap<Scalar>& primary_league) {
  const IdMap<TeamSet> comps = fixture_competitions(fixtures);
  // A table that fits a team's primary league, with its own id and its number of distinct teams.
  struct Option {
    Scalar table_id;
    size_t team_count;
  };
  IdMap<std::vector<Option>> options;
  if (league_tables.table) {
    for (size_t i = 0; i < league_tables.size(); ++i) {
      TableView view = table_view(*league_tables.table, league_tables[i]);
      // Own ids are not preferred here: the primary league may be any of the matches, and cutting
      // them down to the table's own id could lose it.
      const std::vector<Scalar> m = match_table(view, comps, false);
      for (const auto& team : view.teams.ids) {
        const Scalar* primary = primary_league.find(team);
        if (!primary || primary->is_null()) continue;
        const std::string want = primary->text();
        const auto hits = std::count_if(m.begin(), m.end(), [&](const Scalar& c) { return c.text() == want; });
        // The primary league must appear exactly once among the matches, compared as text, or the
        // table is no option for this team.
        if (hits != 1) continue;
        auto* list = options.find(team);
        if (!list) list = &options.put(team, {});
        list->push_back({view.own_id, view.teams.ids.size()});
      }
    }
  }
  IdMap<Scalar> out;
  for (const auto& [team, list] : options) {
    size_t largest = 0;
    for (const auto& o : list) largest = std::max(largest, o.team_count);
    const Scalar* id = nullptr;
    bool one = true;
    for (const auto& o : list) {
      // Only the largest tables have a say, and they must agree on the id. Sizes 20, 20, 10 with
      // ids 5, 5, 9 give 5; with ids 5, 6, 9 the team gets no entry.
      if (o.team_count != largest) continue;
      if (!id) {
        id = &o.table_id;
      } else if (!(*id == o.table_id)) {
        one = false;
      }
    }
    // Undecided teams and null ids are left out, so a caller sees a missing entry rather than a
    // null one.
    if (one && id && !id->is_null()) out.put(team, *id);
  }
  return out;
}

// Lists which standings fields the cross-check covers, keyed by competition and team as text. The
// result is empty unless the check has status "PASS", names a competition and there are league
// tables to search.
VerifiedStandings _verified_standings_fields(const Json& validation_report, RowSubset league_tables,
                                             const Scalar& managed_team_id) {
  VerifiedStandings out;
  const Json* check = jfind(validation_report, "league_results_cross_check");
  if (!check || !check->is_object()) return out;
  if (jstr_or(*check, "status", "") != "PASS") return out;
  // The league table's own competition id is preferred; the general one serves when the report
  // lacks it.
  const Json* comp = jfind(*check, "league_table_competition_id");
  if (!comp) comp = jfind(*check, "competition_id");
  if (!comp || !league_tables.table) return out;
  const std::string comp_text = value_text(*comp);
  const CompactTable& t = *league_tables.table;
  static const std::set<std::string> kFields = {"goals_for", "goals_against", "matches_played"};
  for (size_t i = 0; i < league_tables.size(); ++i) {
    const size_t r = league_tables[i];
    // Both sides are compared as text, so it does not matter whether the report holds the id as a
    // number or a string.
    if (cell_text(t.at(r, "competition_id")) != comp_text) continue;
    CellView rows = t.at(r, "rows");
    // A rows cell that is not a list counts as having no rows, which leaves only the managed team
    // to add.
    for (size_t k = 0; k < (rows.type() == CellType::List ? rows.size() : 0); ++k) {
      CellView team = rows.at(k).get("team_id");
      if (!team.is_null()) out[{comp_text, cell_text(team)}] = kFields;
    }
    // The managed team is added even if the table does not list it; an entry already made above
    // stays untouched.
    if (!managed_team_id.is_null()) out.try_emplace({comp_text, managed_team_id.text()}, kFields);
    // Only the first table with this competition id is used.
    break;
  }
  return out;
}

}  // namespace fmk::adapters
