/*
 * Turns decoded save tables into the JSON documents about the user's own club: squad, save context
 * with budgets, tactics, team selections and set-piece takers. find_managed_club comes first in
 * the flow, because the club uid and team id it finds pick out the rows that the squad, tactics
 * and selections builders keep. Most builders are plain functions from tables to a Json value;
 * write_set_piece_takers instead streams its document to a file, sharing SetPieceTeams with the
 * in-memory build_set_piece_takers. Absent data mostly becomes null, an empty list or a status
 * such as "unavailable", while a broken configuration entry or set-piece list throws. Ids are
 * compared as text keys, so both sides of a comparison have to go through the same key function.
 */
#include "fm_kestry/adapters/fm27_import_squad.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "fm_kestry/adapters/fm27_conversions.hpp"
#include "fm_kestry/adapters/fm27_field_status.hpp"
#include "fm_kestry/adapters/fm27_import_staff.hpp"
#include "fm_kestry/adapters/fm27_player_rows.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/tactic_roles.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::adapters {

namespace {

constexpr const char* kValueReason = "Value is not available in decoded import data.";
constexpr const char* kBudgetReason = "No decoded managed-club finance value is available.";
constexpr const char* kBudgetEvidence =
    "Finance fields follow the upstream reader layout of version 0.9.0; not yet compared with the game's screens.";

Json col(const CompactTable& t, size_t row, std::string_view name) { return t.at(row, name).to_json(); }

// Compares only what follows the last dot, after casefolding, so "StatKind.OVERALL" and "overall"
// both match "overall". `wanted` must therefore already be in lower case; a null kind matches
// nothing.
bool kind_is(const CellView& kind, std::string_view wanted) {
  if (kind.is_null()) return false;
  std::string text = casefold(text_of(kind));
  auto dot = text.rfind('.');
  return (dot == std::string::npos ? text : text.substr(dot + 1)) == wanted;
}

// Python's sum: whole while every term is whole.
struct Sum {
  // `valid` drops for good at the first cell that is neither Int nor Float, null included, so one
  // gap makes the whole sum unknown. Both totals run side by side because a Float may come after
  // several Ints: 90 then 45.5 needs the real total 135.5, which `whole` alone could not give.
  bool valid = true, any = false, fraction = false;
  int64_t whole = 0;
  double real = 0;
  void add(const CellView& v) {
    any = true;
    if (v.type() == CellType::Int) {
      whole += v.as_int();
      real += static_cast<double>(v.as_int());
    } else if (v.type() == CellType::Float) {
      fraction = true;
      real += v.as_double();
    } else {
      valid = false;
    }
  }
  // No rows at all gives null rather than 0, so an unknown total stays distinct from a true zero.
  Json value() const {
    if (!valid || !any) return Json();
    return fraction ? Json(real) : Json(whole);
  }
};

// The unit separator keeps the two ids apart: without it, player 1 with team 23 and player 12 with
// team 3 would share the key "123".
std::string pair_key(const CellView& uid, const CellView& team) { return id_key(uid) + '\x1f' + id_key(team); }

// Overall season record of one (player, team) group: summed counts, the last row's rating.
struct SquadStat {
  Sum minutes, starts, substitutes;
  Json rating;
  bool found = false;
};

// Null and other non-numbers count as 0, which makes the result fit for add_json.
Json number_or_zero(const Json& v) { return v.is_number() ? v : Json(0); }

// Both operands must be numbers, so callers pass them through number_or_zero first. Two integers
// stay an integer; otherwise the sum is a double.
Json add_json(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return a.get<int64_t>() + b.get<int64_t>();
  return a.get<double>() + b.get<double>();
}

// Team and club names, kept apart: a team id may equal some club's uid.
struct Names {
  std::unordered_map<std::string, Json> teams, clubs;
};

// Clubs prefer their full name and teams their short one. A team without a name of its own takes
// the club's, and when an id occurs twice the later row wins.
Names register_names(const CompactTable& clubs) {
  Names names;
  for (size_t r = 0; r < clubs.size(); ++r) {
    Json club_name = first_present_cell(clubs, r, {"full_name", "name"}).to_json();
    CellView uid = clubs.at(r, "uid");
    if (!uid.is_null() && truthy(club_name)) names.clubs[text_of(uid)] = club_name;
    CellView teams = clubs.at(r, "teams");
    if (teams.type() != CellType::List) continue;
    for (size_t i = 0; i < teams.size(); ++i) {
      CellView team = teams.at(i);
      CellView id = first_present_cell(team, {"team_id", "uid", "id"});
      if (id.is_null()) continue;
      Json name = first_present_cell(team, {"name", "full_name"}).to_json();
      names.teams[text_of(id)] = name.is_null() ? club_name : name;
    }
  }
  return names;
}

// An unknown id, a null id and a stored empty name all give null, so the caller has one test for
// trying the next source.
Json name_for(const std::unordered_map<std::string, Json>& names, const CellView& id) {
  if (id.is_null()) return Json();
  auto it = names.find(text_of(id));
  return it == names.end() || !truthy(it->second) ? Json() : it->second;
}

Json position_list(const CellView& v) {
  Json out = Json::array();
  for (auto& c : normalize_position_codes(v.to_json())) out.push_back(std::move(c));
  return out;
}

Json int_or_null(std::optional<int64_t> v) { return v ? Json(*v) : Json(); }

// A static table outlives its callers, so a reference to it can be kept, as SetPieceTeams does
// when there are no usable rows.
const CompactTable& empty_table() {
  static const CompactTable t;
  return t;
}

}  // namespace

// Reads only the first managed-club row and fills the result step by step, so callers must expect
// a partial one: a uid with no club_row when the club table lacks it, or a club_row with no
// team_id when no team has slot zero.
ManagedClub find_managed_club(const CompactTable& managed_clubs, const CompactTable& clubs) {
  ManagedClub m;
  if (managed_clubs.empty()) return m;
  CellView uid = managed_clubs.at(0, "club_uid");
  m.uid = Scalar::of(uid);
  if (uid.is_null()) return m;
  const std::string key = id_key(uid);
  for (size_t r = 0; r < clubs.size(); ++r) {
    if (id_key(clubs.at(r, "uid")) == key) {
      m.club_row = r;
      break;
    }
  }
  if (!m.club_row) return m;
  CellView teams = clubs.at(*m.club_row, "teams");
  if (teams.type() != CellType::List) return m;
  for (size_t i = 0; i < teams.size(); ++i) {
    CellView team = teams.at(i);
    // The first team in slot zero ends the search, even if its id turns out null.
    if (!_team_slot_is_zero(first_non_null(team, {"slot", "team_slot"}))) continue;
    m.team_id = Scalar::of(first_present_cell(team, {"team_id", "uid", "id"}));
    break;
  }
  return m;
}

// Looks up the player's club itself; the overload below is for callers that already hold the
// club's row.
std::optional<std::string> counting_gender(const CompactTable& players, size_t row, const ClubIndex& clubs) {
  return counting_gender(players, row, clubs, clubs.row(players.at(row, "club_uid")));
}

// The club's gender decides and the player's own is the fallback. This tests whether the club's
// value is present, where membership_gender tests whether it is truthy, so the two can differ for
// a club whose value is present but falsy.
std::optional<std::string> counting_gender(const CompactTable& players, size_t row, const ClubIndex& clubs,
                                           std::optional<size_t> club) {
  if (club) {
    // Clubs within `genders` have their normalized gender stored already; the cell is read and
    // normalized only for rows past its end. A stored club without the flag falls through to the
    // player's gender.
    if (*club < clubs.genders.size()) {
      if (clubs.gender_flags[*club] & ClubIndex::kGenderPresent) return clubs.genders[*club];
    } else if (CellView g = clubs.at(*club, "gender"); present(g)) {
      return normalize_gender(g.to_json());
    }
  }
  return normalize_gender(col(players, row, "gender"));
}

std::optional<std::string> membership_gender(const CompactTable& players, size_t row, const ClubIndex& clubs) {
  return membership_gender(players, row, clubs, clubs.row(players.at(row, "club_uid")));
}

// Same order as counting_gender, but a falsy club value does not count and gives way to the
// player's gender. build_squad_players uses this one to decide who belongs to the squad.
std::optional<std::string> membership_gender(const CompactTable& players, size_t row, const ClubIndex& clubs,
                                             std::optional<size_t> club) {
  if (club) {
    if (*club < clubs.genders.size()) {
      if (clubs.gender_flags[*club] & ClubIndex::kGenderTruthy) return clubs.genders[*club];
    } else if (Json g = clubs.at(*club, "gender").to_json(); truthy(g)) {
      return normalize_gender(g);
    }
  }
  return normalize_gender(col(players, row, "gender"));
}

// Works in three passes: choose the squad rows, total the season statistics of just those players,
// then make one record per player in the order of in.player_rows. The pointers in `in` that are
// dereferenced here must be set.
Json build_squad_players(const SquadInputs& in) {
  const CompactTable& players = *in.players;
  const ManagedClub& managed = *in.managed;
  const std::string managed_key = managed.uid.key();

  // The squad first, so only its statistic rows are grouped.
  std::vector<size_t> squad;
  // Without a managed club the squad stays empty, and the document is still returned with an empty
  // player list. The check also keeps a null managed key from being compared with players who have
  // no club or no lending club.
  if (!managed.uid.is_null()) {
    const int club_at = players.column_index("club_uid"), parent_at = players.column_index("loan_parent_club_uid");
    for (size_t r : *in.player_rows) {
      const CellView club = players.at_or_null(r, club_at);
      // A player whose gender cannot be told is left out too, since an empty optional is not equal
      // to "men".
      if (membership_gender(players, r, *in.club_index, in.club_index->row(club)) != "men") continue;
      // Being at the club or being owned by it is enough, so the squad holds players on loan in
      // both directions.
      if (id_key(club) != managed_key && id_key(players.at_or_null(r, parent_at)) != managed_key) continue;
      squad.push_back(r);
    }
  }
  std::unordered_set<std::string> uids;
  for (size_t r : squad) uids.insert(id_key(players.at(r, "uid")));

  std::unordered_map<std::string, SquadStat> stats;
  const CompactTable& season = *in.season_stats;
  for (size_t r = 0; r < season.size(); ++r) {
    CellView uid = season.at(r, "player_uid");
    if (!uids.count(id_key(uid)) || !kind_is(season.at(r, "kind"), "overall")) continue;
    // Rows naming no team are grouped under a null team, which the lookup further down uses as its
    // fallback.
    SquadStat& s = stats[pair_key(uid, first_non_null(season, r, {"team_id", "team_uid"}))];
    s.found = true;
    s.minutes.add(season.at(r, "minutes"));
    s.starts.add(season.at(r, "starts"));
    s.substitutes.add(season.at(r, "substitute_appearances"));
    // Overwritten on each row, not averaged, so a later null rating replaces an earlier number.
    s.rating = col(season, r, "average_rating");
  }

  const Names names = register_names(*in.clubs);
  // These three statuses do not depend on the player, so they are read once before the loop.
  const std::string ca_status = field_status_of(*in.fields, "ca");
  const std::string potential_status = field_status_of(*in.fields, "potential");
  const std::string loan_end_status = field_status_of(*in.fields, "loan_end");
  Json list = Json::array();
  const RecordTeam player_team(players);
  for (size_t r : squad) {
    CellView uid = players.at(r, "uid");
    CellView team = player_team(r);
    const LeagueIdentity* identity = team.is_null() ? nullptr : in.identities->find(team);
    const SquadStat* stat = nullptr;
    // The record for the player's present team wins; failing that, the one whose rows named no
    // team. Statistics for a different team are never taken, so a player who has just moved may
    // have none here.
    if (auto it = stats.find(pair_key(uid, team)); it != stats.end()) stat = &it->second;
    else if (auto it2 = stats.find(pair_key(uid, CellView())); it2 != stats.end()) stat = &it2->second;

    Json p = Json::object();
    p["player_id"] = uid.to_json();
    p["name"] = first_present_cell(players, r, {"full_name", "name"}).to_json();
    p["club_uid"] = col(players, r, "club_uid");
    p["team_id"] = team.to_json();
    Json slot = col(players, r, "team_slot");
    // The player's own slot wins, and the league identity of the team fills in only when that is
    // null.
    p["team_slot"] = slot.is_null() && identity ? identity->team_slot.json() : slot;
    // True only for players the managed club has lent out; a player borrowed from elsewhere has
    // another lending club and gets false.
    p["loaned_out"] = id_key(players.at(r, "loan_parent_club_uid")) == managed_key;
    p["loan_parent_club_uid"] = col(players, r, "loan_parent_club_uid");
    // Either way of a loan, the lending club and the end date, so the roster names both.
    // The lending club by its short name, as its team is named elsewhere ("Olympique Corval").
    const auto parent_row = in.club_index->row(players.at(r, "loan_parent_club_uid"));
    p["loan_parent_club"] = parent_row ? first_present_cell(*in.club_index->clubs, *parent_row, {"name", "full_name"}).to_json() : Json();
    const Json loan_end = col(players, r, "loan_end");
    // Keeps the first ten characters, the date part of an ISO timestamp: "2027-06-30T00:00:00"
    // becomes "2027-06-30". Shorter text is kept whole.
    p["loan_end"] = loan_end.is_null() ? loan_end : Json(text_of(players.at(r, "loan_end")).substr(0, 10));
    // The team's name is tried before the club's, and each is looked up in its own map because the
    // ids may collide.
    Json current = name_for(names.teams, team);
    if (current.is_null()) current = name_for(names.clubs, players.at(r, "club_uid"));
    p["current_club"] = current;
    p["natural_positions"] = position_list(players.at(r, "natural_positions"));
    p["accomplished_positions"] = position_list(players.at(r, "accomplished_positions"));
    p["age"] = int_or_null(display_age(players.at(r, "age")));
    p["ca"] = _ability_value(players, r, "current");
    p["potential"] = _ability_value(players, r, "potential");
    Json attributes = Json::object(), attribute_status = Json::object();
    CellView attrs = players.at(r, "attributes");
    // Each verified attribute gets an entry in both objects, even when the player has no attribute
    // record; it is then null with the status "unavailable", so consumers can rely on the keys.
    for (const auto& name : *in.verified_attributes) {
      auto v = attrs.type() == CellType::Record ? display_attribute(attrs.get(name)) : std::nullopt;
      attributes[name] = int_or_null(v);
      attribute_status[name] = v ? "verified" : "unavailable";
    }
    p["attributes"] = std::move(attributes);
    p["attribute_status"] = std::move(attribute_status);
    CellView contract = players.at(r, "contract");
    CellView end = contract.type() == CellType::Record ? contract.get("end") : CellView();
    p["contract_end"] = end.is_null() ? Json() : Json(text_of(end));
    p["league_id"] = identity ? identity->league_id.json() : Json();
    p["league_status"] = identity && !identity->league_status.empty() ? identity->league_status : "unavailable";
    // A player without a statistics group gets null minutes and starts, not zero.
    Json minutes = stat ? stat->minutes.value() : Json(), starts = stat ? stat->starts.value() : Json();
    Json subs = stat ? stat->substitutes.value() : Json();
    p["minutes"] = minutes;
    p["starts"] = starts;
    // Unlike minutes and starts, appearances are never null: 20 starts and 5 substitute
    // appearances give 25, 20 starts with unknown substitutes give 20, and no record at all gives
    // 0.
    p["appearances"] = add_json(number_or_zero(starts), number_or_zero(subs));
    p["rating"] = stat ? stat->rating : Json();
    p["field_status"] = {{"age", "verified"},
                         {"natural_positions", "verified"},
                         {"accomplished_positions", "verified"},
                         {"ca", ca_status},
                         {"potential", potential_status},
                         {"contract_end", "verified"},
                         {"minutes", "save_consistent"},
                         {"rating", "verified"},
                         {"loan_parent_club_uid", "unconfirmed"},
                         {"loan_end", loan_end_status}};
    list.push_back(std::move(p));
  }

  Json doc = Json::object();
  doc["managed_club_uid"] = managed.uid.json();
  doc["managed_team_id"] = managed.team_id.json();
  doc["game_date"] = in.game_date.json();
  doc["source"] = IMPORT_SOURCE;
  doc["players"] = std::move(list);
  return doc;
}

// Copies the values as given, and for each of the four listed below that is null adds a
// "<name>_reason" member explaining the gap. The reputation status, source columns, hash and team
// id get no such reason.
Json build_save_context(const Json& save_sha256, const Json& game_date, const Json& managed_club_uid,
                        const Json& managed_club_name, const Json& managed_club_reputation,
                        const Json& managed_club_reputation_status, const Json& source_columns,
                        const Json& managed_team_id) {
  Json c = Json::object();
  c["schema_version"] = 1;
  c["save_sha256"] = save_sha256;
  c["game_date"] = game_date;
  c["managed_club_uid"] = managed_club_uid;
  c["managed_club_name"] = managed_club_name;
  c["managed_club_reputation"] = managed_club_reputation;
  c["managed_club_reputation_status"] = managed_club_reputation_status;
  c["source_columns"] = source_columns;
  c["managed_team_id"] = managed_team_id;
  c["source"] = IMPORT_SOURCE;
  const std::pair<const char*, const Json*> reasons[] = {{"game_date", &game_date},
                                                          {"managed_club_uid", &managed_club_uid},
                                                          {"managed_club_name", &managed_club_name},
                                                          {"managed_club_reputation", &managed_club_reputation}};
  for (const auto& [name, value] : reasons)
    if (value->is_null()) c[std::string(name) + "_reason"] = kValueReason;
  return c;
}

// Takes the amounts from the last entry of the finance rows, so the rows have to arrive oldest
// first for this to be the current state. With no rows, or a field without "base", the amount is
// null and gets a reason text.
void add_budgets(Json& context, const Json& club_finances, const Json& factor, const Json& fields) {
  const Json* rows = jfind(club_finances, "rows");
  const Json* last = rows && rows->is_array() && !rows->empty() ? &rows->back() : nullptr;
  auto base = [&](const char* field) -> Json {
    if (!last) return Json();
    const Json* money = jfind(*last, field);
    const Json* b = money ? jfind(*money, "base") : nullptr;
    return b ? *b : Json();
  };
  // The exported names differ from the reader's in places: the remaining transfer budget becomes
  // "transfer_budget", and the weekly wage headroom becomes "wage_budget_remaining".
  const std::pair<const char*, Json> amounts[] = {{"transfer_budget", base("transfer_budget_remaining")},
                                                  {"wage_budget_weekly", base("wage_budget_weekly")},
                                                  {"wage_payroll_weekly", base("wage_payroll_weekly")},
                                                  {"wage_budget_remaining", base("wage_headroom_weekly")}};
  for (const auto& [name, value] : amounts) context[name] = value;
  const Json* month = jfind(club_finances, "as_of_month");
  context["budget_as_of_month"] = month ? *month : Json();
  context["budget_currency"] = "base";
  for (const auto& [name, value] : amounts) {
    // The amount itself stays in the save's base currency; the converted figure goes beside it, so
    // 'transfer_budget' gains 'transfer_budget_eur'.
    context[std::string(name) + "_eur"] = _money_export(value, factor)["eur"];
    if (value.is_null()) context[std::string(name) + "_reason"] = kBudgetReason;
  }
  Json status = Json::object();
  for (const char* name : {"transfer_budget", "wage_budget_weekly", "wage_payroll_weekly", "wage_budget_remaining",
                           "transfer_budget_eur", "wage_budget_weekly_eur", "wage_payroll_weekly_eur",
                           "wage_budget_remaining_eur"}) {
    // A configured record is copied whole. Names the configuration lacks still get an
    // "unconfirmed" record, so all eight have a status.
    const Json* rec = jfind(fields, name);
    status[name] = rec ? *rec : Json{{"status", "unconfirmed"}, {"evidence", kBudgetEvidence}};
  }
  context["budget_status"] = std::move(status);
}

// All or nothing: returns the 19 values in index order, or null if even one is missing or not a
// whole number. A shorter array would shift later values to the wrong index.
Json _team_instruction_bytes(const Json& tactic) {
  const Json* unknown = jfind(tactic, "unknown");
  Json out = Json::array();
  for (int i = 0; i < 19; ++i) {
    char key[32];
    // Two digits with a leading zero, so index 7 reads "team_instruction_07" and the last key is
    // "team_instruction_18".
    std::snprintf(key, sizeof key, "team_instruction_%02d", i);
    const Json* v = unknown ? jfind(*unknown, key) : nullptr;
    auto n = v ? as_int(*v) : std::nullopt;
    if (!n) return Json();
    out.push_back(*n);
  }
  return out;
}

// Keeps the tactics whose club is the managed one, in table order; a null club uid gives an empty
// list. The slot tables hold only a pointer to `bits`, which is enough because they do not outlive
// this call.
Json build_tactics(const CompactTable& tactics, const Scalar& managed_club_uid, const PositionBits& bits,
                  bool local_role_names) {
  Json list = Json::array();
  if (!managed_club_uid.is_null()) {
    const std::string managed = managed_club_uid.key();
    diagnosis::TacticSlotTables tables;
    tables.position_bits = &bits;
    tables.local_role_names = local_role_names;
    for (size_t r = 0; r < tactics.size(); ++r) {
      if (id_key(tactics.at(r, "club_uid")) != managed) continue;
      Json tactic = tactics.row_json(r);
      Json mentality = Json::object();
      const Json* m = jfind(tactic, "mentality");
      // Mentality may be an object with raw and label or a bare value. Both end up in the same
      // shape, a bare value becoming `raw` with a null label.
      if (m && m->is_object()) {
        const Json* raw = jfind(*m, "raw");
        const Json* label = jfind(*m, "label");
        mentality["raw"] = raw ? *raw : Json();
        mentality["label"] = label ? *label : Json();
      } else {
        mentality["raw"] = m ? *m : Json();
        mentality["label"] = nullptr;
      }
      const Json* unknown = jfind(tactic, "unknown");
      const Json* style = unknown ? jfind(*unknown, "style_code") : nullptr;
      Json slots = Json::array();
      if (const Json* s = jfind(tactic, "slots"); s && s->is_array())
        for (const auto& slot : *s) slots.push_back(diagnosis::tactic_slot(slot, tables));
      Json saved = Json::object();
      saved["name"] = tactic.contains("name") ? tactic["name"] : Json();
      saved["mentality"] = std::move(mentality);
      saved["team_slot"] = tactic.contains("team_slot") ? tactic["team_slot"] : Json();
      saved["team_instruction_bytes"] = _team_instruction_bytes(tactic);
      saved["team_instruction_status"] =
          "raw_undecoded (agents/TI_DECODING_NOTES.md; user declarations: tactic_declarations.json)";
      saved["style_code"] = style ? *style : Json();
      saved["slots"] = std::move(slots);
      list.push_back(std::move(saved));
    }
  }
  Json doc = Json::object();
  doc["evidence"] = "docs/research/FM27_POSITIONS_AND_TACTIC_SLOTS.md";
  doc["tactics"] = std::move(list);
  return doc;
}

// Looks in the given configuration first and in the installed file only when the entry is missing
// there. An entry that is present but not a whole number does not fall back; it throws ValueError,
// and one missing from both throws KeyError.
int64_t extras_from_substitute_slot(const Json& config, ImportRecord& record) {
  constexpr const char* kKey = "extras_from_substitute_slot";
  auto from = [&](const Json& cfg) -> std::optional<Json> {
    const Json* fields = jfind(cfg, "fields");
    const Json* rec = fields ? jfind(*fields, "selection.raw_extras") : nullptr;
    if (!rec || !rec->is_object() || !rec->contains(kKey)) return std::nullopt;
    return unwrap_value((*rec)[kKey]);
  };
  auto value = from(config);
  if (!value) {
    const fs::path installed = paths::project_root() / "config" / "fm27_field_status.json";
    // Registers the installed file with the import record, since the result now depends on it as
    // well.
    record.read_config(installed);
    value = from(load_json_file(installed));
  }
  if (!value) throw KeyError(kKey);
  auto n = as_int(*value);
  if (!n) throw ValueError(std::string(kKey) + " must be a whole number");
  return *n;
}

// Groups the managed club's selection rows by team and splits each team into starters and
// substitutes. `table` may be null; that, or a table whose status is not "ok", gives a document
// with no teams that still carries the status.
Json build_selections(const TableResult* table, const Json& validate_save, const Scalar& managed_club_uid,
                      int64_t extras_from_slot) {
  const std::string status = table ? table->status : "unavailable";
  // The reader's own status value, as it stands in its validation report.
  Json check = "unavailable";
  const Json* report = jfind(validate_save, "report");
  const Json* readers = report ? jfind(*report, "readers") : nullptr;
  if (readers && readers->is_array()) {
    for (const auto& r : *readers) {
      // The first entry for the selections reader settles the matter; if it has no status, the
      // check stays "unavailable".
      if (jstr(r, "reader") != "selections") continue;
      if (const Json* s = jfind(r, "status")) check = *s;
      break;
    }
  }

  const CompactTable& rows = table && table->status == "ok" && table->all_rows ? *table->all_rows : empty_table();
  struct Team {
    Json team_id, team_slot;
    std::vector<size_t> rows;
  };
  // Text order is not number order: team "10" comes before team "9".
  std::map<std::string, Team> teams;  // by team id text: emitted in ascending text order
  if (!managed_club_uid.is_null()) {
    const std::string managed = managed_club_uid.key();
    for (size_t r = 0; r < rows.size(); ++r) {
      if (id_key(rows.at(r, "club_uid")) != managed) continue;
      CellView id = rows.at(r, "team_id");
      // The first row seen for a team supplies its id and slot; later rows only add to its row
      // list.
      auto [it, fresh] = teams.try_emplace(text_of(id));
      if (fresh) {
        it->second.team_id = id.to_json();
        it->second.team_slot = col(rows, r, "team_slot");
      }
      it->second.rows.push_back(r);
    }
  }

  // A slot that is not a number sorts before real ones as -1, and falls below any non-negative
  // extras threshold.
  auto slot_of = [&](size_t r) {
    auto n = number_of(rows.at(r, "slot"));
    return n ? *n : -1.0;
  };
  auto entry = [&](size_t r) {
    Json e = Json::object();
    e["slot"] = col(rows, r, "slot");
    e["player_id"] = col(rows, r, "player_uid");
    e["player_name"] = col(rows, r, "player_name");
    return e;
  };
  const Json field_record = {{"status", "unconfirmed"},
                             {"source_type", "reader_check"},
                             {"source", "fmsave selections table; selections reader checks"}};
  Json out_teams = Json::array();
  for (auto& [text, team] : teams) {
    std::vector<size_t> starters, subs;
    for (size_t r : team.rows) (truthy(col(rows, r, "substitute")) ? subs : starters).push_back(r);
    auto by_slot = [&](size_t a, size_t b) { return slot_of(a) < slot_of(b); };
    // Stable, so rows with equal slots keep their table order and the output is the same on each
    // run.
    std::stable_sort(starters.begin(), starters.end(), by_slot);
    std::stable_sort(subs.begin(), subs.end(), by_slot);
    Json t = Json::object();
    t["team_id"] = team.team_id;
    t["team_slot"] = team.team_slot;
    Json s = Json::array(), b = Json::array(), x = Json::array();
    for (size_t r : starters) s.push_back(entry(r));
    for (size_t r : subs) {
      b.push_back(entry(r));
      // Extras are copied, not moved. With a threshold of 7, substitutes in slots 5, 7 and 9 all
      // appear under "substitutes", and 7 and 9 appear again under "raw_extras".
      if (slot_of(r) >= static_cast<double>(extras_from_slot)) x.push_back(entry(r));
    }
    t["starters"] = std::move(s);
    t["substitutes"] = std::move(b);
    t["raw_extras"] = std::move(x);
    t["extras_from_substitute_slot"] = extras_from_slot;
    Json fs_map = Json::object();
    for (const char* k : {"team_id", "team_slot", "starters", "substitutes", "raw_extras"}) fs_map[k] = field_record;
    t["field_status"] = std::move(fs_map);
    out_teams.push_back(std::move(t));
  }

  Json doc = Json::object();
  doc["status"] = status;
  doc["selection_check_status"] = check;
  // Needs both the table itself and the reader's own check to be "ok"; a missing validation report
  // therefore leaves it false.
  doc["selection_check_passed"] = status == "ok" && check == Json("ok");
  doc["field_status_note"] =
      "Reader checks establish structural consistency; config/ground_truth.json screen comparison is still "
      "required for verified field status.";
  doc["teams"] = std::move(out_teams);
  return doc;
}

namespace {

// The set-piece rows by team, in first-seen order, and by list key within a team: the team records
// are made from it one by one, so that they can be made apart and written as made.
class SetPieceTeams {
 public:
  // Does all the grouping up front, so that append_team only reads. The object keeps the two
  // pointers and a reference to the table's rows, so `table` and `lists_file` must outlive it.
  SetPieceTeams(const TableResult* table, const Json* lists_file)
      : table_(table),
        lists_file_(lists_file),
        rows_(table && table->status == "ok" && table->all_rows ? *table->all_rows : empty_table()) {
    const Json* lists = lists_file ? jfind(*lists_file, "lists") : nullptr;
    std::unordered_map<std::string, size_t> team_at;
    std::unordered_map<std::string, const Json*> list_of;  // list index text -> its list, null when none
    for (size_t r = 0; r < rows_.size(); ++r) {
      const std::string index = text_of(rows_.at(r, "list_index"));
      auto found = list_of.find(index);
      // The lookup is stored even when it finds nothing, so each distinct list index is searched
      // for once. Rows whose index has no list are dropped, and a team with only such rows does
      // not appear.
      if (found == list_of.end()) found = list_of.emplace(index, lists ? jfind(*lists, index) : nullptr).first;
      const Json* list = found->second;
      if (!list) continue;
      // A list that is used must have both members, or the whole build fails here; append_team
      // reads the label later without checking again.
      if (!list->is_object() || !list->contains("key")) throw KeyError("key");
      if (!list->contains("label")) throw KeyError("label");
      std::string key = value_text((*list)["key"]);
      // teams_.size() is the position a new team is about to take, so the map already points to
      // the element pushed on the next line.
      auto [it, fresh] = team_at.try_emplace(text_of(rows_.at(r, "team_id")), teams_.size());
      if (fresh) teams_.push_back({r, {}});
      // Taken after the push_back, which may move the vector's elements and would leave an earlier
      // reference dangling.
      Team& team = teams_[it->second];
      // Lists are matched by key, not by index: if indexes 3 and 8 both have the key "corners",
      // their rows join in one list that keeps the label and index of the one seen first.
      auto l = std::find_if(team.lists.begin(), team.lists.end(), [&](const List& x) { return x.key == key; });
      if (l == team.lists.end()) {
        team.lists.push_back({std::move(key), list, r, {}});
        // The push_back may have invalidated `l`, so it is pointed at the new last element.
        l = team.lists.end() - 1;
      }
      l->rows.push_back(r);
    }
  }

  size_t size() const { return teams_.size(); }

  // A team's record at `level` of the file, the players of each list by position, written from the
  // cells.
  void append_team(std::string& out, size_t t, int level, CellJsonWriter& json) const {
    // Changes nothing in the object, so several threads may call this at once as long as each has
    // its own `out` and `json`. `level` is the nesting depth of the record and drives the
    // indentation of everything below it.
    const Team& team = teams_[t];
    MembersText record(out, level);
    for (const char* key : {"team_id", "team_slot", "club_uid"}) {
      record.key(key);
      json.append_at(out, rows_.at(team.first_row, key), level + 1);
    }
    record.key("lists");
    MembersText lists(out, level + 1);
    for (const List& l : team.lists) {
      std::vector<std::pair<double, size_t>> order;
      for (size_t r : l.rows) {
        auto pos = number_of(rows_.at(r, "position"));
        // A row without a numeric position sorts as 0, ahead of the positive ones, though its
        // position cell is still written as it stands.
        order.emplace_back(pos ? *pos : 0.0, r);
      }
      std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      lists.key(l.key);
      MembersText list(out, level + 2);
      list.key("label");
      // Indexing is fine without a test because the constructor has thrown for any used list that
      // lacks a label.
      out += dump_at_level((*l.list)["label"], level + 3);
      list.key("list_index");
      json.append_at(out, rows_.at(l.first_row, "list_index"), level + 3);
      list.key("players");
      out.push_back('[');
      for (size_t i = 0; i < order.size(); ++i) {
        if (i) out.push_back(',');
        newline_at(out, level + 4);
        MembersText player(out, level + 4);
        for (const auto& [key, column] : {std::pair{"position", "position"}, std::pair{"player_id", "player_uid"},
                                          std::pair{"player_name", "player_name"}}) {
          player.key(key);
          json.append_at(out, rows_.at(order[i].second, column), level + 5);
        }
        player.end();
      }
      if (order.empty()) out.push_back(']');
      else {
        newline_at(out, level + 3);
        out.push_back(']');
      }
      list.end();
    }
    lists.end();
    record.end();
  }

  // The document without its teams, in its key order.
  Json document() const {
    Json doc = Json::object();
    // With no teams the status is "unavailable" even if the table was read well, for instance when
    // no row's index matched a list.
    doc["status"] = teams_.empty() ? "unavailable" : (table_ ? table_->status : "unavailable");
    const Json* fstatus = lists_file_ ? jfind(*lists_file_, "status") : nullptr;
    doc["field_status"] = fstatus ? *fstatus : Json("unconfirmed");
    const Json* source = lists_file_ ? jfind(*lists_file_, "source") : nullptr;
    doc["source"] = source ? *source : Json();
    const Json* not_decoded = lists_file_ ? jfind(*lists_file_, "not_decoded") : nullptr;
    doc["not_decoded"] = not_decoded ? *not_decoded : Json::array();
    return doc;
  }

 private:
  struct List {
    std::string key;
    const Json* list;  // its entry of the lists file
    size_t first_row;
    std::vector<size_t> rows;
  };
  // Teams are found through their position in teams_, so the order of that vector is the order of
  // the output.
  struct Team {
    size_t first_row;
    std::vector<List> lists;  // in first-seen order
  };
  const TableResult* table_;
  const Json* lists_file_;
  // Refers either to the caller's table or to the shared empty one; nothing is copied.
  const CompactTable& rows_;
  std::vector<Team> teams_;
};

}  // namespace

// Makes each team's text with append_team and parses it back, so the in-memory document holds the
// same team values as the written file without a second piece of code to keep in step.
Json build_set_piece_takers(const TableResult* table, const Json* lists_file) {
  const SetPieceTeams teams(table, lists_file);
  CellJsonWriter json(kFileStyle);
  Json out = Json::array();
  std::string text;
  for (size_t t = 0; t < teams.size(); ++t) {
    text.clear();
    teams.append_team(text, t, 0, json);
    out.push_back(parse_json(text));
  }
  Json doc = teams.document();
  doc["teams"] = std::move(out);
  return doc;
}

// Streams the document in three parts: the opening members, the team records, the closing
// brackets. The pieces must fit together as one JSON text, since nothing here parses the result.
void write_set_piece_takers(ImportRecord& record, const fs::path& path, const TableResult* table,
                            const Json* lists_file) {
  const SetPieceTeams teams(table, lists_file);
  AtomicFile file(path);
  std::string out = "{";
  const Json doc = teams.document();
  for (const auto& [key, value] : doc.items()) {
    // A size of 1 means only the opening brace is there, so the first member gets no comma.
    out += out.size() > 1 ? ",\n  " : "\n  ";
    append_json_string(out, key);
    out += ": " + dump_at_level(value, 1);
  }
  // The leading comma is valid because document() always yields members before this one.
  out += ",\n  \"teams\": [";
  file.write(out);
  // The team records are made on several threads and written in order.
  format_in_order(
      teams.size(), 64,
      [&](size_t from, size_t to, TextChunk& chunk) {
        // Each chunk has its own writer, so threads share only the read-only `teams`.
        CellJsonWriter json(kFileStyle);
        for (size_t t = from; t < to; ++t) {
          // `t` counts over all teams, not within the chunk, so only the very first record goes
          // without a comma; a chunk starting at team 64 opens with one and joins on to the chunk
          // before it.
          chunk.text += t ? ",\n    " : "\n    ";
          teams.append_team(chunk.text, t, 2, json);
        }
      },
      [&](TextChunk& chunk) { file.write(chunk.text); });
  // With no teams the bracket closes on the same line, giving "[]"; otherwise it goes on a line of
  // its own.
  file.write(teams.size() ? "\n  ]\n}\n" : "]\n}\n");
  // Comes after the last write, and the file is recorded only once this has returned, so a failure
  // on the way never leaves a record of a file that was not finished.
  file.commit();
  record.wrote(path);
}

}  // namespace fmk::adapters
