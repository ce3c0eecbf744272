#pragma once
// Who is out for the next match. The game shows the manager who is injured and until when, so the
// expected return dates of injuries.json count in every visibility mode (injury proneness stays hidden).
#include <filesystem>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::availability {

struct Injury {
  std::string player_id, name;
  std::string until;  // expected return, YYYY-MM-DD
};

// A run-directory record file as a map: empty when it is missing, unreadable or no map (the advice
// that reads it then works without it rather than failing).
Json run_record(const std::filesystem::path& file);
// The same, parsed once per file version and shared read-only: pages read these records again and again.
std::shared_ptr<const Json> shared_run_record(const std::filesystem::path& file);

// The typed injuries of injuries.json that carry an expected return date, in file order; none when the
// file is missing or unreadable.
// `listed` tells whether the file held an injury list at all.
std::vector<Injury> read_injuries(const std::filesystem::path& run_dir, bool* listed = nullptr);

// The date of the managed club's first fixture on or after the game date that has no result yet;
// nothing without a game date or such a fixture.
std::optional<std::string> next_match_date(const std::filesystem::path& run_dir);

struct Absences {
  std::string match_date;    // the match the selection is for (the game date when no fixture is known)
  std::vector<Injury> out;   // expected back after that date
  std::vector<Injury> known; // every injury with a return date still to come, for the full-strength marks
  bool listed = false;       // the save's injury list was read (so nobody else is injured)

  // The player's injury when he misses the match (by id, else by name when no id is given).
  const Injury* missing(std::string_view player_id, std::string_view name = {}) const;
  // The player's coming return date, whether or not he misses the match.
  const Injury* injured(std::string_view player_id, std::string_view name = {}) const;
  // One line naming who was left out and why; empty when nobody was.
  std::string line() const;
};

// The absences for a match on `match_date` (YYYY-MM-DD), from the given injuries; `today` drops
// injuries whose return date has passed.
Absences absences(const std::vector<Injury>& injuries, const std::string& match_date, const std::string& today);
// The absences for a match on `match_date` (the managed club's next match when none is given), read
// from the run directory.
Absences for_match(const std::filesystem::path& run_dir, std::optional<std::string> match_date = std::nullopt);

// The record the plans carry: {match_date, players: [{player_id, name, injured_until}], line}; the
// reverse gives the players who miss the match (the known list stays empty).
Json to_json(const Absences& away);
Absences from_json(const Json& record);
class Roster;
// The same record whose line names each player as the roster does (a loanee as on loan too).
Json to_json(const Roster& roster);

// "injured until 2027-02-26"
std::string injured_until(const Injury& injury);

// A squad-file entry (or a record with its loan fields) lent to us by another club: his parent club is
// neither ours nor the one he is registered with.
bool lent_to_us(const Json& entry, std::string_view managed_club_uid = {});

// ---- Contracts and loans by their dates: every plan about the future reads them. ----

// The day the next transfer window opens after `today` (windows open on 1 January and 1 July); empty
// without a date.
std::string next_window(std::string_view today);
// Ended before `today`, judged by the day: a contract that ended yesterday has expired, one that ends
// today has not.
bool expired(std::string_view end, std::string_view today);

// The last day of a loan: it cannot outlast the player's contract (empty when the loan's end is unknown).
std::string loan_last_day(std::string_view loan_end, std::string_view contract_end);

// A player's dates as the squad file gives them (YYYY-MM-DD, empty when unknown).
struct Term {
  std::string contract_end, loan_end;
  bool loaned_in = false, loaned_out = false;
  // The last day he is ours: one lent to us until his loan ends, ours until his contract ends.
  std::string until() const;
  // Still ours on `day`; an unknown end keeps ours and drops one lent to us.
  bool ours_on(std::string_view day) const;
  // His contract (not yet ended) ends before the next window opens: renewed now, or he leaves free.
  bool leaves_free(std::string_view today) const;
  // Lent out, and his contract ends before his loan does: he does not come back.
  bool gone_before_return() const;
};
// Whole months left to `end` from `today`, counted by the day (31 Jan from 14 Jan is 0, from 31 Dec
// 1); negative once it has passed. Nothing without both dates.
std::optional<int> months_left(std::string_view end, std::string_view today);

// Whether a player succeeds a starter whose place opens on `opening` (the starter's last day): he stays
// when he is ours past that day; one advised to renew now (his contract ends before the next window, not
// yet expired on `today`, not lent out past it) succeeds him only if renewed, whenever the place opens;
// any other whose contract ends on that day or before does not; one lent to us stays no longer than his
// loan.
enum class Stays { No, IfRenewed, Yes };
Stays stays_after(const Term& successor, std::string_view opening, std::string_view today);
// "renew now or he leaves free on 31 Jan 2027"
std::string leaves_free_line(std::string_view end);

// The squad file's dates by player id, with the game date they are read against.
struct Terms {
  std::string today;
  std::map<std::string, Term> by_id;
  const Term* of(std::string_view player_id) const;
  static Terms read(const std::filesystem::path& run_dir);
  // From squad-file entries (player_id, contract_end or contract.end, loan_end, loaned_out, loan parent).
  static Terms from(const Json& players, std::string_view today, std::string_view managed_club_uid = {});
};

// What the availability module says of one player of ours.
struct Standing {
  std::string injured_until;   // coming return date (YYYY-MM-DD); empty when fit
  bool out_for_match = false;  // still injured on the next match's date
  bool loaned_out = false;     // ours, playing on loan elsewhere
  std::string loan_club;       // where he plays on loan, when known
  bool loaned_in = false;      // another club's, playing for us on loan
  std::string parent_club;     // the club that lent him to us, when known
  std::string loan_until;      // end of his loan either way (YYYY-MM-DD); empty when unknown
  bool away_for_match = false; // on loan elsewhere on the match's date
  std::string side;            // ours, registered with another of the club's sides (reserves, U19), when known
  // Can be picked for the match.
  bool available() const { return !away_for_match && !out_for_match; }
};

// Our players as every page and report names them: one answer to "is he fit, is he ours". Built from
// injuries.json, the squad file's loans (either way, with their end dates) and the next fixture.
class Roster {
 public:
  struct Loan {
    std::string player_id, name, club;
    std::string until;  // the loan's end (YYYY-MM-DD), empty when unknown
    bool in = false;    // lent to us by `club`; else ours, lent to `club`
  };
  Roster() = default;
  Roster(Absences away, std::vector<Loan> loans);
  // For the managed club's next match, or for the match on `match_date` when one is given.
  static Roster read(const std::filesystem::path& run_dir, std::optional<std::string> match_date = std::nullopt);

  Standing of(std::string_view player_id, std::string_view name = {}) const;
  bool available(std::string_view player_id, std::string_view name = {}) const { return of(player_id, name).available(); }
  // A player of ours on loan elsewhere (by id, else by name).
  bool loaned_out(std::string_view player_id, std::string_view name = {}) const { return of(player_id, name).loaned_out; }
  // Another club's player on loan to us: never renewed, sold, loaned out or priced.
  bool loaned_in(std::string_view player_id, std::string_view name = {}) const { return of(player_id, name).loaned_in; }
  // "injured until 2027-02-26", "on loan at Garbach Town until 2027-05-31", "on loan from Olympique Corval
  // until 2027-05-31" (without a club or date as far as they are unknown), "of Isenfeld Wanderers U19" for
  // one of another of the club's sides, or empty.
  std::string note(std::string_view player_id, std::string_view name = {}) const;
  // The note as it stands on the match's date: an injury only when it lasts to that date.
  std::string match_note(std::string_view player_id, std::string_view name = {}) const;
  // The name with its note in brackets: "Declan Yarwell (injured until 2027-02-26)"; by the roster's name
  // where the id is one of the squad file's players.
  std::string named(std::string_view name, std::string_view player_id = {}) const;
  // The squad file's name for the player with this id, else `fallback`: one name for a player wherever
  // another table (a selection, instructions, set pieces) spells him otherwise.
  std::string name_of(std::string_view player_id, std::string_view fallback = {}) const;
  void set_name(std::string player_id, std::string name);
  // Who misses the match: the injured still out on its date, then ours on loan elsewhere on it.
  struct Missing {
    std::string player_id, name;
    std::string back;  // injury's return date, else the loan's end; empty when unknown
  };
  std::vector<Missing> missing() const;
  // The absences' line with each player named as above, those on loan elsewhere on the match's date
  // among them; empty when nobody misses the match.
  std::string line() const;
  // "On loan to us for the match on 2027-01-17: Benoît Nevet (from Olympique Corval until 2027-05-31)."
  // for those lent to us who can play it; empty when nobody is.
  std::string borrowed_line() const;
  const Absences& away() const { return away_; }
  const std::vector<Loan>& loans() const { return loans_; }
  // The players' contract and loan dates (filled by read()).
  const Terms& terms() const { return terms_; }
  void set_terms(Terms terms) { terms_ = std::move(terms); }
  // Ours at another of the club's sides (reserves, U19): named as such beside the first team's players.
  void set_side(std::string player_id, std::string side);

 private:
  Absences away_;
  std::vector<Loan> loans_;
  Terms terms_;
  std::map<std::string, std::string> sides_;
  std::map<std::string, std::string> names_;
};

// ---- Who stands in for an absent starter ----

// A fit first-team player, not already in the eleven, who could take an absent starter's slot.
struct StandInCandidate {
  std::string player_id, name;
  int league_starts = 0;           // league starts at the slot's position this season
  bool natural = false;            // the slot's position is one of his natural positions
  std::optional<double> role_fit;  // his fit for the slot's role, when it can be scored
};
struct StandIn {
  std::string player_id, name;
  std::string reason;  // "started 5 league matches at right-back"
};
// The stand-in for a slot at `position` (a position code): the most league starts at that position this
// season, then a natural position there, then the best role fit; equal on all three, the lower id.
// Nothing without a candidate.
std::optional<StandIn> stand_in(std::string_view position, const std::vector<StandInCandidate>& candidates);

// Who plays or covers each slot of ORREL's best eleven (a squad report's `best_xi` and `depth_chart`) as
// the squad stands for the next match: in place of a starter who misses it, the slot's next-match player,
// else its fit second option, else its fit cover; and the fit cover behind them, where the slot's second
// option is out or stands in. A fit cover is the best fit option of the slot who is neither its starter,
// its second option nor its stand-in and starts nowhere else. The player card and the development report
// keep both; pointers are into `report`.
struct SlotCover {
  const Json* slot = nullptr;        // the best-eleven slot
  const Json* stand_in = nullptr;    // plays in place of the absent starter; null when the starter is fit
  const Json* fit_cover = nullptr;   // the fit player behind them; null where the second option is the cover
  const Json* covers_for = nullptr;  // whom the fit cover replaces: the starter or the absent second option
};
std::vector<SlotCover> cover_now(const Json& report, const Roster& roster);

// League starts of the managed first team's players this season, by player id and then by the
// position code they started at, from the match records (match_positions.csv) of the first team's league.
using PositionStarts = std::map<std::string, std::map<std::string, int>>;
PositionStarts league_starts(const std::filesystem::path& run_dir);
// The starts of one player at one position code.
int starts_at(const PositionStarts& starts, std::string_view player_id, std::string_view position);
// The same matches' minutes (starts and substitute appearances), by position code and then player id.
struct PlayerMinutes {
  std::string name;
  double minutes = 0;
};
using PositionMinutes = std::map<std::string, std::map<std::string, PlayerMinutes>>;
PositionMinutes league_minutes(const std::filesystem::path& run_dir);

}  // namespace fmk::availability
