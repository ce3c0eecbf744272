/*
 * Works out who can play a given match from the records of one run directory, and who covers for
 * those who cannot. Injuries and the match date become Absences; Roster::read adds loans, club
 * sides, names and contract Terms. Roster::of merges injuries, loans and sides into one standing
 * per player, on which the notes, the list of missing players and the borrowed list rest, and
 * cover_now asks the roster who is available. Dates are ISO text, so comparing them as text orders
 * them by day. A file that is missing or damaged counts as empty instead of stopping the work.
 */
#include "fm_kestry/availability.hpp"

#include <cstdlib>
#include <functional>
#include <tuple>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/table_cache.hpp"

namespace fmk::availability {

namespace fs = std::filesystem;

namespace {

// Null becomes empty text, so callers need only one test for a value that is not there.
std::string text_of(const Json& v) { return v.is_null() ? std::string() : value_text(v); }

// Drops a time of day: "2026-08-15T18:00" becomes "2026-08-15". It does not check that the text is
// a date, which is why callers test for a length of 10.
std::string day_of(const std::string& s) { return s.substr(0, std::min<size_t>(10, s.size())); }

// Ids are compared as whole numbers where they are ("17" and "17.0" alike).
std::string id_key(std::string id) {
  if (id.size() > 2 && id.ends_with(".0")) id.resize(id.size() - 2);
  return id;
}

// Where an id is given it alone decides, even if the name would match another entry; the name
// counts only without an id. The ids in the list must already be in id_key form. The pointer leads
// into `list`.
const Injury* find_in(const std::vector<Injury>& list, std::string_view player_id, std::string_view name) {
  const std::string id = id_key(std::string(player_id));
  for (const Injury& i : list)
    if (!id.empty() ? i.player_id == id : (!name.empty() && i.name == name)) return &i;
  return nullptr;
}

// No names give an empty text, which to_json writes as null.
std::string left_out_line(const std::string& match_date, const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  return "Left out for the match on " + match_date + ": " + list + ".";
}

}  // namespace

// Returns a document in every case where reading succeeds or raises an Error, so callers need no
// null test. A file that does not exist is quietly empty; one that cannot be read or holds no
// object is also reported. Callers must hold the pointer while they use references into the
// document.
std::shared_ptr<const Json> shared_run_record(const fs::path& file) {
  // One constant empty object serves every call that has nothing to return.
  static const auto empty = std::make_shared<const Json>(Json::object());
  try {
    if (!probe_exists(file)) return empty;
    std::shared_ptr<const Json> doc = load_json_file_shared(file);
    if (doc->is_object()) return doc;
    report_damaged_input(file.string(), "not a JSON object");
    return empty;
  } catch (const Error& e) {
    report_damaged_input(file.string(), e.what());
    return empty;
  }
}

// Returns a copy of its own, unlike the shared form, so the caller may change it.
Json run_record(const fs::path& file) { return *shared_run_record(file); }

namespace {

// The injury list; `squad` is the roster file as already read, or null to read it here.
std::vector<Injury> injuries_of(const fs::path& run_dir, bool* listed, const Json* squad_read) {
  std::vector<Injury> out;
  const auto doc = shared_run_record(run_dir / "injuries.json");
  const Json& list = jget(*doc, "injuries");
  // Lets the caller tell an empty list, which means nobody is injured, from a record without a
  // list, which says nothing.
  if (listed) *listed = list.is_array();
  if (!list.is_array()) return out;
  for (const Json& row : list) {
    const std::string until = day_of(text_of(jget(row, "date")));
    // A row without a full day is dropped, because the later comparisons work on ten-character
    // dates.
    if (until.size() != 10) continue;
    out.push_back({id_key(text_of(jget(row, "player_uid"))), text_of(jget(row, "player_name")), until});
  }
  // A player has one name: the roster's (the injury list may give his full name).
  if (!out.empty()) {
    std::map<std::string, std::string> names;
    // Reads the squad file only when the caller has not passed it. The pointer keeps that document
    // alive while `players` refers into it.
    const auto squad = squad_read ? nullptr : shared_run_record(run_dir / "squad_players.json");
    if (const Json& players = jget(squad_read ? *squad_read : *squad, "players"); players.is_array())
      for (const Json& p : players)
        if (const Json& name = jget(p, "name"); name.is_string() && !name.get<std::string>().empty())
          names[id_key(text_of(jget(p, "player_id")))] = name.get<std::string>();
    // The test for an empty id is needed because a roster entry without an id is stored under the
    // empty key, and would otherwise lend its name to every injury without one.
    for (Injury& i : out)
      if (const auto it = names.find(i.player_id); !i.player_id.empty() && it != names.end()) i.name = it->second;
  }
  return out;
}

}  // namespace

std::vector<Injury> read_injuries(const fs::path& run_dir, bool* listed) { return injuries_of(run_dir, listed, nullptr); }

// Finds the earliest unplayed fixture of the managed club, home or away, from the game date on.
// With the game date 2026-08-10 and open fixtures on 08-15 and 08-22 it returns 2026-08-15, and an
// open one on 08-10 itself would win. Without a game date, a club id or the file there is no
// answer.
std::optional<std::string> next_match_date(const fs::path& run_dir) {
  const auto context_doc = shared_run_record(run_dir / "save_context.json");
  const Json& context = *context_doc;
  const std::string today = day_of(text_of(jget(context, "game_date")));
  const std::string club = id_key(text_of(jget(context, "managed_club_uid")));
  const fs::path file = run_dir / "fixtures.csv";
  if (today.size() != 10 || club.empty() || !probe_exists(file)) return std::nullopt;
  // Asked once per lineup a lens weighs (the tactic builder asks for every formation): parsed once per
  // version of the file.
  std::shared_ptr<const CompactTable> table;
  try {
    // Only the five columns used below are read, and as text, since the ids and dates are compared
    // as text.
    table = cached_table(file, "availability_fixtures", [](const fs::path& p) {
      return read_csv_columns(p, {"date", "home_club_uid", "away_club_uid", "home_goals", "away_goals"},
                              CsvCells::TextAlways);
    });
  } catch (const Error& e) {
    report_damaged_input(file.string(), e.text());
    // A damaged file gives the same answer as no coming fixture, so callers go on with their
    // fallback date.
    return std::nullopt;
  }
  const CompactTable& rows = *table;
  std::optional<std::string> best;
  auto cell = [&](size_t r, std::string_view col) {
    const CellView v = rows.at(r, col);
    return v.is_null() ? std::string() : std::string(v.text());
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    if (id_key(cell(r, "home_club_uid")) != club && id_key(cell(r, "away_club_uid")) != club) continue;
    const std::string day = day_of(cell(r, "date"));
    if (day.size() != 10 || day < today) continue;
    // One filled goal cell is enough to count the match as played.
    if (!cell(r, "home_goals").empty() || !cell(r, "away_goals").empty()) continue;  // played
    if (!best || day < *best) best = day;
  }
  return best;
}

// Searches only those still injured on the match date.
const Injury* Absences::missing(std::string_view player_id, std::string_view name) const {
  return find_in(out, player_id, name);
}

// Searches every injury still running today, including those that heal before the match.
const Injury* Absences::injured(std::string_view player_id, std::string_view name) const {
  return find_in(known, player_id, name);
}

std::string Absences::line() const {
  std::vector<std::string> names;
  for (const Injury& i : out) names.push_back(i.name + " (" + injured_until(i) + ")");
  return left_out_line(match_date, names);
}

// Sorts injuries into those still running and, among them, those that rule a player out. With
// today 2026-08-10 and a match on 08-15, an injury until 08-09 is dropped, one until 08-12 is only
// known, one until 08-15 leaves him fit for the match, and one until 08-16 puts him out. An empty
// `today` drops nobody.
Absences absences(const std::vector<Injury>& injuries, const std::string& match_date, const std::string& today) {
  Absences a;
  a.match_date = match_date;
  for (const Injury& i : injuries) {
    if (!today.empty() && i.until < today) continue;
    a.known.push_back(i);
    if (i.until > match_date) a.out.push_back(i);
  }
  return a;
}

namespace {

// Uses the date given, else the next match, else today. In the last case `out` holds those whose
// injury lasts beyond today.
Absences absences_for(const fs::path& run_dir, std::optional<std::string> match_date, const Json* squad) {
  const std::string today = day_of(text_of(jget(*shared_run_record(run_dir / "save_context.json"), "game_date")));
  if (!match_date || match_date->size() < 10) match_date = next_match_date(run_dir);
  bool listed = false;
  const std::vector<Injury> injuries = injuries_of(run_dir, &listed, squad);
  Absences a = absences(injuries, day_of(match_date.value_or(today)), today);
  a.listed = listed;
  return a;
}

}  // namespace

Absences for_match(const fs::path& run_dir, std::optional<std::string> match_date) {
  return absences_for(run_dir, std::move(match_date), nullptr);
}

// Writes only the players who miss the match. Injuries that heal before it are not in the record.
Json to_json(const Absences& away) {
  Json players = Json::array();
  for (const Injury& i : away.out)
    players.push_back(Json{{"player_id", i.player_id}, {"name", i.name}, {"injured_until", i.until}});
  const std::string line = away.line();
  return Json{{"match_date", away.match_date}, {"players", std::move(players)}, {"line", line.empty() ? Json(nullptr) : Json(line)}};
}

// Starts from the injury record and replaces its line with the roster's, which also names players
// away on loan. `players` still lists the injured only.
Json to_json(const Roster& roster) {
  Json record = to_json(roster.away());
  const std::string line = roster.line();
  record["line"] = line.empty() ? Json(nullptr) : Json(line);
  if (const std::string borrowed = roster.borrowed_line(); !borrowed.empty()) record["borrowed_line"] = borrowed;
  return record;
}

// Restores the date and the players who are out. `known` stays empty, so injured() finds nobody on
// a record read back.
Absences from_json(const Json& record) {
  Absences a;
  a.match_date = text_of(jget(record, "match_date"));
  if (const Json& list = jget(record, "players"); list.is_array())
    for (const Json& p : list)
      a.out.push_back({id_key(text_of(jget(p, "player_id"))), text_of(jget(p, "name")), text_of(jget(p, "injured_until"))});
  return a;
}

std::string injured_until(const Injury& injury) { return "injured until " + injury.until; }

// Counts a player as borrowed when another club owns him: the parent club must be given, not be
// "0", and differ from both the managed club and the club he is with. For managed club 10, parent
// 25 and club 10 give true; parent 10 gives false.
bool lent_to_us(const Json& entry, std::string_view managed_club_uid) {
  if (!entry.is_object() || jget(entry, "loaned_out") == Json(true)) return false;
  const std::string parent = id_key(text_of(jget(entry, "loan_parent_club_uid")));
  return !parent.empty() && parent != "0" && parent != id_key(std::string(managed_club_uid)) &&
         parent != id_key(text_of(jget(entry, "club_uid")));
}

// Brings the loan ids to id_key form once, because of() and find_in compare against that form.
Roster::Roster(Absences away, std::vector<Loan> loans) : away_(std::move(away)), loans_(std::move(loans)) {
  for (Loan& l : loans_) l.player_id = id_key(l.player_id);
}

Roster Roster::read(const fs::path& run_dir, std::optional<std::string> match_date) {
  std::vector<Loan> loans;
  // Collected during the walk and applied at the end, since the roster can be built only when all
  // loans are known.
  std::vector<std::pair<std::string, std::string>> sides, names;
  const auto squad_doc = shared_run_record(run_dir / "squad_players.json");
  const Json& squad = *squad_doc;
  const std::string managed = id_key(text_of(jget(squad, "managed_club_uid")));
  if (const Json& players = jget(squad, "players"); players.is_array())
    for (const Json& p : players) {
      if (!p.is_object()) continue;
      if (const Json& name = jget(p, "name"); name.is_string() && !name.get<std::string>().empty())
        names.emplace_back(text_of(jget(p, "player_id")), name.get<std::string>());
      // The loan counts as over at the contract's end if that comes first.
      const std::string until = loan_last_day(day_of(text_of(jget(p, "loan_end"))), day_of(text_of(jget(p, "contract_end"))));
      Loan loan{text_of(jget(p, "player_id")), text_of(jget(p, "name")), {}, until, false};
      // A player lent out is finished here: `current_club` then names the club he is lent to, so
      // it must not be taken for one of our sides.
      if (jget(p, "loaned_out") == Json(true)) {
        loan.club = text_of(jget(p, "current_club"));
        loans.push_back(std::move(loan));
        continue;
      }
      // Another of the club's sides: the reserves or a youth team, by the name of the side he plays for.
      if (const std::string slot = id_key(text_of(jget(p, "team_slot"))); !slot.empty() && slot != "0") {
        const std::string side = text_of(jget(p, "current_club"));
        if (!side.empty()) sides.emplace_back(text_of(jget(p, "player_id")), side);
      }
      if (!lent_to_us(p, managed)) continue;
      loan.club = text_of(jget(p, "loan_parent_club"));
      loan.in = true;
      loans.push_back(std::move(loan));
    }
  // Passes the squad document on, so that the injury names come from the same reading of the file
  // and it is not read twice.
  Roster roster(absences_for(run_dir, std::move(match_date), &squad), std::move(loans));
  std::string today = text_of(jget(squad, "game_date"));
  if (today.empty()) today = text_of(jget(*shared_run_record(run_dir / "save_context.json"), "game_date"));
  roster.set_terms(Terms::from(jget(squad, "players"), today, managed));
  for (auto& [id, side] : sides) roster.set_side(std::move(id), std::move(side));
  for (auto& [id, name] : names) roster.set_name(std::move(id), std::move(name));
  return roster;
}

void Roster::set_side(std::string player_id, std::string side) { sides_[id_key(std::move(player_id))] = std::move(side); }

// Names without an id are not stored, as they would overwrite each other under the empty key.
void Roster::set_name(std::string player_id, std::string name) {
  if (std::string id = id_key(std::move(player_id)); !id.empty()) names_[std::move(id)] = std::move(name);
}

// The roster's name wins over the one passed in, which serves only for an id that is empty or not
// listed.
std::string Roster::name_of(std::string_view player_id, std::string_view fallback) const {
  const std::string id = id_key(std::string(player_id));
  if (const auto it = names_.find(id); !id.empty() && it != names_.end()) return it->second;
  return std::string(fallback);
}

// Merges injury, side and loan into one record. A player found in none of them keeps the default
// standing.
Standing Roster::of(std::string_view player_id, std::string_view name) const {
  Standing s;
  // The injury list is matched by id where one is given; a name alone finds injuries and loans by name.
  if (const Injury* hurt = find_in(away_.known, player_id, name)) {
    // Set for each injury still running, whereas `out_for_match` is set only if it lasts beyond
    // the match date.
    s.injured_until = hurt->until;
    s.out_for_match = find_in(away_.out, player_id, name) != nullptr;
  }
  const std::string id = id_key(std::string(player_id));
  if (const auto side = sides_.find(id); !id.empty() && side != sides_.end()) s.side = side->second;
  for (const Loan& l : loans_)
    if (!id.empty() ? l.player_id == id : (!name.empty() && l.name == name)) {
      (l.in ? s.parent_club : s.loan_club) = l.club;
      (l.in ? s.loaned_in : s.loaned_out) = true;
      // For a match on 2026-08-15, a player lent out until 08-15 is still away and one lent out
      // until 08-14 is back. A player lent to us until 08-15 can play, and one until 08-14 is
      // gone.
      s.loan_until = l.until;
      // Ours lent out are away until the loan ends (for any match when its end is unknown); one lent to
      // us plays for us until then.
      s.away_for_match = l.in ? !l.until.empty() && l.until < away_.match_date
                              : l.until.empty() || l.until >= away_.match_date;
      break;
    }
  return s;
}

// A loan text replaces the side, and an injury is added after either. The result reads like "on
// loan at X until 2027-05-31, injured until 2026-09-01", or is empty when there is nothing to say.
std::string Roster::note(std::string_view player_id, std::string_view name) const {
  const Standing s = of(player_id, name);
  std::string out = s.side.empty() ? std::string() : "of " + s.side;
  if (s.loaned_out || s.loaned_in) {
    const std::string& club = s.loaned_in ? s.parent_club : s.loan_club;
    out = club.empty() ? "on loan" : (s.loaned_in ? "on loan from " : "on loan at ") + club;
    // His contract ends first: he is ours only until then, and the loan's end says nothing of him.
    const Term* t = s.loaned_out ? terms_.of(player_id) : nullptr;
    if (t && t->gone_before_return()) out += " until his contract ends on " + t->contract_end;
    else if (!s.loan_until.empty()) out += " until " + s.loan_until;
  }
  if (!s.injured_until.empty()) out += (out.empty() ? "" : ", ") + std::string("injured until ") + s.injured_until;
  return out;
}

std::string Roster::match_note(std::string_view player_id, std::string_view name) const {
  const Standing s = of(player_id, name);
  if (s.injured_until.empty() || s.out_for_match) return note(player_id, name);
  // Back before the match: his loan is still said, his injury is not.
  std::string out = note(player_id, name);
  const std::string injury = "injured until " + s.injured_until;
  // Where the injury follows other text, the ", " before it goes too: the cut starts two
  // characters earlier and is two longer. Where it is the whole note it starts at 0, and only its
  // own length is removed.
  if (const size_t at = out.find(injury); at != std::string::npos)
    out.erase(at >= 2 && out.compare(at - 2, 2, ", ") == 0 ? at - 2 : at, injury.size() + (at >= 2 ? 2 : 0));
  return out;
}

// Lists the injured first and then the players away on loan. Entries on the injury list without a
// name are passed over.
std::vector<Roster::Missing> Roster::missing() const {
  std::vector<Missing> out;
  for (const Injury& i : away_.out)
    if (!i.name.empty()) out.push_back({i.player_id, i.name, i.until});
  for (const Loan& l : loans_) {
    // Lent out past his contract's end: after it he is no player of ours to miss the match.
    const Term* t = l.in ? nullptr : terms_.of(l.player_id);
    // `t` is null for players lent to us, so this test concerns only our own who are lent out. A
    // contract ending on the match day itself has not expired yet.
    if (t && expired(t->contract_end, away_.match_date)) continue;
    // The search among the injured keeps a player who is both injured and on loan from being
    // listed twice.
    if (!find_in(away_.out, l.player_id, l.name) && of(l.player_id, l.name).away_for_match)
      // One whose contract ends before his loan is not back at its end.
      out.push_back({l.player_id, l.name, t && t->gone_before_return() ? std::string() : l.until});
  }
  return out;
}

std::string Roster::line() const {
  std::vector<std::string> names;
  // Each as he stands on the match's date: a loanee's injury that heals before it is not his reason.
  for (const Missing& m : missing()) {
    const std::string n = match_note(m.player_id, m.name);
    names.push_back(n.empty() ? m.name : m.name + " (" + n + ")");
  }
  return left_out_line(away_.match_date, names);
}

// Names the players lent to us who can play this match, with owner and end date where known, such
// as "A (from X until 2027-06-30)". It is empty when there are none, and to_json then leaves the
// field out.
std::string Roster::borrowed_line() const {
  std::string names;
  for (const Loan& l : loans_) {
    if (!l.in || !of(l.player_id, l.name).available()) continue;
    std::vector<std::string> parts;
    if (!l.club.empty()) parts.push_back("from " + l.club);
    if (!l.until.empty()) parts.push_back("until " + l.until);
    if (!names.empty()) names.append(", ");
    names.append(l.name);
    if (!parts.empty()) names.append(" (").append(parts.size() == 2 ? parts[0] + " " + parts[1] : parts[0]).append(")");
  }
  return names.empty() ? std::string() : "On loan to us for the match on " + away_.match_date + ": " + names + ".";
}

// Uses the full note, so an injury that heals before the match is still mentioned here, unlike in
// line().
std::string Roster::named(std::string_view name, std::string_view player_id) const {
  const std::string shown = name_of(player_id, name);
  const std::string n = note(player_id, shown);
  return n.empty() ? shown : shown + " (" + n + ")";
}

}  // namespace fmk::availability

// ---- Contracts and loans by their dates ----
namespace fmk::availability {

namespace {
// Stricter than day_of: text that parse_iso_date refuses becomes empty. The date rules below can
// therefore treat empty as unknown and compare the rest as text.
std::string iso_day(std::string_view s) {
  const std::string day(s.substr(0, std::min<size_t>(10, s.size())));
  return parse_iso_date(day) ? day : std::string();
}
}  // namespace

// Windows open on 1 January and 1 July. From 2026-06-30 the next is 2026-07-01, and from
// 2026-07-01 it is 2027-01-01. An unreadable date gives empty text.
std::string next_window(std::string_view today) {
  const auto d = parse_iso_date(iso_day(today));
  if (!d) return {};
  // A window opening on the day itself is under way: the next one is the one after it.
  return d->month < 7 ? std::to_string(d->year) + "-07-01" : std::to_string(d->year + 1) + "-01-01";
}

// The last day itself still counts as running, and an unknown date on either side never counts as
// expired.
bool expired(std::string_view end, std::string_view today) {
  const std::string e = iso_day(end), t = iso_day(today);
  return !e.empty() && !t.empty() && e < t;
}

// Takes the earlier of the two ends: a loan to 2027-06-30 under a contract to 2027-05-31 ends on
// 2027-05-31. Without a loan end the result is empty, even if the contract's end is known.
std::string loan_last_day(std::string_view loan_end, std::string_view contract_end) {
  const std::string loan = iso_day(loan_end), contract = iso_day(contract_end);
  if (loan.size() != 10) return {};
  return contract.size() == 10 && contract < loan ? contract : loan;
}

// The last day he belongs to us. For our own players, also those lent out, it is the contract's
// end, because a loan away does not end their tie to the club.
std::string Term::until() const { return loaned_in ? loan_last_day(loan_end, contract_end) : contract_end; }

// With no last day known, our own player counts as ours and a borrowed one does not. An unreadable
// `day` counts in his favour as long as a last day is known.
bool Term::ours_on(std::string_view day) const {
  const std::string last = until(), d = iso_day(day);
  if (last.empty()) return !loaned_in;
  return d.empty() || last >= d;
}

// True when our own player's contract is still running but ends before the next window opens. On
// 2026-03-10 the window is 2026-07-01, so an end on 06-30 qualifies and one on 07-01 does not.
bool Term::leaves_free(std::string_view today) const {
  if (loaned_in || contract_end.empty() || expired(contract_end, today)) return false;
  const std::string window = next_window(today);
  return !window.empty() && contract_end < window;
}

// Needs both dates and a contract that ends strictly earlier; on equal days he still counts as
// returning.
bool Term::gone_before_return() const {
  return loaned_out && !contract_end.empty() && !loan_end.empty() && contract_end < loan_end;
}

// Counts full months only: from 2026-03-15 to 2026-06-15 is 3, and to 06-14 is 2. The result is
// negative once the end lies a month or more back or falls on an earlier day of the month.
std::optional<int> months_left(std::string_view end, std::string_view today) {
  const auto e = parse_iso_date(iso_day(end)), t = parse_iso_date(iso_day(today));
  if (!e || !t) return std::nullopt;
  int months = 12 * (e->year - t->year) + (e->month - t->month);
  if (e->day < t->day) --months;
  return months;
}

// The order of the tests matters. A player whose contract runs out during his loan is refused
// before the question of renewal comes up. If the place opens on 2027-06-30, an own last day of
// 2027-06-30 gives No and 2028-06-30 gives Yes, unless he would leave free first.
Stays stays_after(const Term& successor, std::string_view opening, std::string_view today) {
  const std::string last = successor.until(), open = iso_day(opening);
  if (last.empty()) return successor.loaned_in ? Stays::No : Stays::Yes;
  if (successor.gone_before_return()) return Stays::No;
  // One told "renew now or he leaves free" is a plan on condition of that renewal, even where the place
  // opens before he goes: he holds it only until the window.
  if (successor.leaves_free(today)) return Stays::IfRenewed;
  // Ours strictly after the starter's last day: ending on the same day leaves the place empty too; a
  // longer contract that still ends first has no renewal advised yet.
  return open.empty() || last > open ? Stays::Yes : Stays::No;
}

std::string leaves_free_line(std::string_view end) {
  return "renew now or he leaves free on " + readable::date(iso_day(end));
}

// Null means the player is not listed. The pointer leads into `by_id` and holds only as long as
// that entry exists.
const Term* Terms::of(std::string_view player_id) const {
  const auto it = by_id.find(id_key(std::string(player_id)));
  return it == by_id.end() ? nullptr : &it->second;
}

// Builds one term per player and accepts two record shapes: the id as `player_id` or `uid`, and
// the contract's end as `contract_end` or as `end` inside `contract`. Entries without an id are
// skipped.
Terms Terms::from(const Json& players, std::string_view today, std::string_view managed_club_uid) {
  Terms t;
  t.today = iso_day(today);
  if (!players.is_array()) return t;
  for (const Json& p : players) {
    if (!p.is_object()) continue;
    const std::string id = id_key(text_of(p.contains("player_id") ? jget(p, "player_id") : jget(p, "uid")));
    if (id.empty()) continue;
    Term term;
    Json end = jget(p, "contract_end");
    if (end.is_null() && jget(p, "contract").is_object()) end = jget(jget(p, "contract"), "end");
    term.contract_end = iso_day(text_of(end));
    term.loan_end = iso_day(text_of(jget(p, "loan_end")));
    term.loaned_out = jget(p, "loaned_out") == Json(true);
    term.loaned_in = jget(p, "loaned_in") == Json(true) || lent_to_us(p, managed_club_uid);
    // emplace keeps the first entry when an id appears twice.
    t.by_id.emplace(id, std::move(term));
  }
  return t;
}

// Takes the game date from the squad file and falls back to the save context, in the same order as
// Roster::read.
Terms Terms::read(const fs::path& run_dir) {
  const auto squad_doc = shared_run_record(run_dir / "squad_players.json");
  const Json& squad = *squad_doc;
  std::string today = text_of(jget(squad, "game_date"));
  if (today.empty()) today = text_of(jget(*shared_run_record(run_dir / "save_context.json"), "game_date"));
  return from(jget(squad, "players"), today, id_key(text_of(jget(squad, "managed_club_uid"))));
}

}  // namespace fmk::availability

namespace fmk::availability {

namespace {

std::string lower_words(std::string_view code) {
  std::string name = readable::position_name(code);
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] + 32);
  return name;
}

}  // namespace

// Picks the best candidate by a fixed order of evidence and says why in words. On a full tie the
// smaller id wins, compared as text, so the order of the candidates does not affect the choice.
std::optional<StandIn> stand_in(std::string_view position, const std::vector<StandInCandidate>& candidates) {
  const StandInCandidate* best = nullptr;
  // Rank by the season's evidence first: starts where he would play, then where he plays by nature, then
  // how his attributes suit the role.
  auto key = [](const StandInCandidate& c) {
    // Tuples compare from left to right, so 3 starts out of position beat 2 starts by a natural.
    // Whether a role fit exists comes before its value, which ranks a missing fit below any known
    // one, even 0.
    return std::make_tuple(c.league_starts, c.natural ? 1 : 0, c.role_fit.has_value(), c.role_fit.value_or(0.0));
  };
  for (const StandInCandidate& c : candidates) {
    if (!best || key(c) > key(*best) || (key(c) == key(*best) && id_key(c.player_id) < id_key(best->player_id)))
      best = &c;
  }
  if (!best) return std::nullopt;
  const std::string where = lower_words(position);
  std::string reason;
  // Follows the order of the ranking, so the reason given is the evidence that counted first for
  // the player chosen.
  if (best->league_starts > 0)
    reason = "started " + std::to_string(best->league_starts) + " league " +
             (best->league_starts == 1 ? "match" : "matches") + " at " + where;
  else if (best->natural)
    reason = "a natural " + where + ", no league start there this season";
  else
    reason = "no league start at " + where + " this season; the best role fit left";
  return StandIn{best->player_id, best->name, std::move(reason)};
}

namespace {

std::string option_id(const Json& o) { return text_of(jget(o, "player_id")); }
std::string option_name(const Json& o) { return jget(o, "name").is_string() ? o["name"].get<std::string>() : ""; }

// The fit option of a slot behind its starter, its second option and `also_skip`, who starts nowhere else.
const Json* fit_option(const Json& slot, const Json& depth_chart, const std::unordered_set<std::string>& starting,
                       const Roster& roster, const std::string& starter_id, const std::string& also_skip) {
  const std::string second_id = option_id(jget(slot, "second_option"));
  for (const Json& d : depth_chart) {
    if (jget(d, "slot_number") != jget(slot, "slot_number")) continue;
    for (const Json& o : jget(d, "options")) {
      const std::string oid = option_id(o);
      // `starting` holds the starters of all slots, so nobody is offered as cover here while he is
      // needed elsewhere.
      if (oid == starter_id || oid == second_id || (!also_skip.empty() && oid == also_skip) || starting.count(oid) ||
          !jget(o, "name").is_string())
        continue;
      // The first available option in the chart's order is taken. The pointer leads into the depth
      // chart.
      if (roster.available(oid, option_name(o))) return &o;
    }
  }
  return nullptr;
}

}  // namespace

// For each slot, finds who stands in for a missing starter and who is next in line behind that.
// The results point into `report`, which must outlive them.
std::vector<SlotCover> cover_now(const Json& report, const Roster& roster) {
  const Json& depth_chart = jget(report, "depth_chart");
  // Must be complete before the slots are walked, because a starter of a later slot may be an
  // option in an earlier one.
  std::unordered_set<std::string> starting;
  for (const Json& d : depth_chart)
    for (const Json& o : jget(d, "options"))
      if (jget(o, "hierarchy") == "starter") starting.insert(option_id(o));
  std::vector<SlotCover> out;
  for (const Json& slot : jget(report, "best_xi")) {
    SlotCover c;
    c.slot = &slot;
    const Json& starter = jget(slot, "starter");
    const std::string starter_id = option_id(starter);
    const Json& second = jget(slot, "second_option");
    const bool second_named = second.is_object() && jget(second, "name").is_string();
    const bool second_fit = second_named && roster.available(option_id(second), option_name(second));
    if (!starter_id.empty() && !roster.available(starter_id, option_name(starter))) {
      // The coach's call's pick where it has one; else the second option, else the fit option.
      if (const Json& next = jget(slot, "next_match_player"); next.is_object() && jget(next, "name").is_string())
        c.stand_in = &next;
      else if (second_fit)
        c.stand_in = &second;
      else
        c.stand_in = fit_option(slot, depth_chart, starting, roster, starter_id, {});
    }
    const std::string in_id = c.stand_in ? option_id(*c.stand_in) : std::string();
    // With the starter out and a fit second option standing in, the next fit option covers for the
    // starter. With the second option unfit, the cover is for him, and whoever already stands in
    // is skipped. A slot with no second option gets no cover.
    const std::string second_id = option_id(second);
    // The second option covers the slot while he is fit and not the one standing in.
    if (!second_id.empty() && (in_id == second_id || !second_fit))
      if ((c.fit_cover = fit_option(slot, depth_chart, starting, roster, starter_id, in_id)))
        c.covers_for = in_id == second_id ? &starter : &second;
    out.push_back(c);
  }
  return out;
}

namespace {

// One object is reused for all position codes of a row, with only `position` changing between
// calls, so a callback has to copy what it wants to keep.
struct Appearance {
  std::string player_id, name, position;  // one position code
  double minutes = 0;
  bool started = false;
};

// Each appearance with minutes in the first team's league this season, once per position code played.
void for_each_league_appearance(const fs::path& run_dir, const std::function<void(const Appearance&)>& use) {
  const auto context_doc = shared_run_record(run_dir / "save_context.json");
  const Json& context = *context_doc;
  const std::string today = day_of(text_of(jget(context, "game_date")));
  const std::string team = id_key(text_of(jget(context, "managed_team_id")));
  const fs::path file = run_dir / "match_positions.csv";
  // Without a game date, a team id or the file no appearance is passed on, and the totals built
  // from them stay empty.
  if (today.size() != 10 || team.empty() || !probe_exists(file)) return;
  std::shared_ptr<const CompactTable> table;
  try {
    table = cached_table(file, "availability_match_positions", [](const fs::path& p) {
      return read_csv_columns(p, {"player_uid", "player_name", "team_id", "team_slot", "date", "competition_id",
                                  "match_position", "minutes", "came_on_at_minute"},
                              CsvCells::TextAlways);
    });
  } catch (const Error& e) {
    report_damaged_input(file.string(), e.text());
    return;
  }
  const CompactTable& rows = *table;
  auto cell = [&](size_t r, std::string_view col) {
    const CellView v = rows.at(r, col);
    return v.is_null() ? std::string() : std::string(v.text());
  };
  // The season turns on 1 July.
  const int year = std::stoi(today.substr(0, 4)) - (today.substr(5, 2) < "07" ? 1 : 0);
  // On 2026-03-10 the month "03" lies before "07", so the season began on 2025-07-01; on
  // 2026-08-10 it began on 2026-07-01.
  const std::string season_start = std::to_string(year) + "-07-01";
  auto this_season = [&](size_t r) {
    const std::string day = day_of(cell(r, "date"));
    return day.size() == 10 && day >= season_start && day <= today;
  };
  // The first team's league is the competition it has played most in this season.
  std::map<std::string, int> by_competition;
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string slot = id_key(cell(r, "team_slot"));
    // An empty or "0" `team_slot` marks the first team; rows of the club's other sides must not
    // sway which competition counts as the league.
    if (id_key(cell(r, "team_id")) != team || !(slot.empty() || slot == "0") || !this_season(r)) continue;
    ++by_competition[id_key(cell(r, "competition_id"))];
  }
  std::string league;
  // Counts are of player rows, not matches. Only a larger count replaces the leader, so on a tie
  // the competition id that sorts first stays.
  int most = 0;
  for (const auto& [competition, n] : by_competition)
    if (!competition.empty() && n > most) league = competition, most = n;
  if (league.empty()) return;
  // The second pass filters by competition and season but not by team, so rows of other teams in
  // that league are passed on as well.
  for (size_t r = 0; r < rows.size(); ++r) {
    if (id_key(cell(r, "competition_id")) != league || !this_season(r)) continue;
    Appearance a;
    a.minutes = std::atof(cell(r, "minutes").c_str());
    a.player_id = id_key(cell(r, "player_uid"));
    // atof gives 0 for empty or unreadable text, so such rows drop out here together with players
    // who did not play.
    if (!(a.minutes > 0) || a.player_id.empty()) continue;
    a.name = cell(r, "player_name");
    // A start is an appearance he did not come on in.
    const std::string came_on = id_key(cell(r, "came_on_at_minute"));
    a.started = came_on.empty() || came_on == "0";
    const std::string positions = cell(r, "match_position");
    // Splits codes joined by '/': "A/B" gives one call for A and one for B, each with the full
    // minutes. When no further '/' is found, `to` becomes the text's length, and `from` then
    // passes it and ends the loop.
    size_t from = 0;
    while (from <= positions.size()) {
      const size_t to = std::min(positions.find('/', from), positions.size());
      a.position = positions.substr(from, to - from);
      if (!a.position.empty() && !a.position.starts_with("UNKNOWN")) use(a);
      from = to + 1;
    }
  }
}

}  // namespace

// A start with several position codes adds one to each of them, so a player's sum over positions
// can exceed the matches he started.
PositionStarts league_starts(const fs::path& run_dir) {
  PositionStarts out;
  for_each_league_appearance(run_dir, [&](const Appearance& a) {
    if (a.started) ++out[a.player_id][a.position];
  });
  return out;
}

// Substitute appearances count too, and minutes are added in full to each code played. The name is
// the first non-empty one met.
PositionMinutes league_minutes(const fs::path& run_dir) {
  PositionMinutes out;
  for_each_league_appearance(run_dir, [&](const Appearance& a) {
    PlayerMinutes& m = out[a.position][a.player_id];
    m.minutes += a.minutes;
    if (m.name.empty()) m.name = a.name;
  });
  return out;
}

// Returns 0 for an unknown player or position. The position has to be a single code spelled as in
// the file.
int starts_at(const PositionStarts& starts, std::string_view player_id, std::string_view position) {
  const auto p = starts.find(id_key(std::string(player_id)));
  if (p == starts.end()) return 0;
  const auto n = p->second.find(std::string(position));
  return n == p->second.end() ? 0 : n->second;
}

}  // namespace fmk::availability
