#pragma once
// The coach's call's memory across analyses: one league snapshot per analysed game date, kept per
// managed club and competition in the history folder, which outlives run directories.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/diagnosis/vantor_plan.hpp"

namespace fmk::vantor_plan {

// Snapshots and the trial log: one-space indent, non-ASCII escaped, no trailing newline.
inline constexpr JsonStyle kHistoryStyle{1, nullptr, ": ", true, false, false};

// "club_{uid}_comp_{id}" with only letters, digits, "-", "_" and "." of each id (a missing
// competition is "None"); none when an id folds to nothing or to a dot run, so no history is kept.
std::optional<std::filesystem::path> club_folder(const std::filesystem::path& history_dir, const std::string& club_uid,
                                                 const std::optional<std::string>& competition_id);

struct HistoryResult {
  Json previous;                 // the latest earlier LeagueSnapshot, or null
  std::optional<std::string> warning;  // set when an unreadable snapshot of this date was left alone
};

// Reads the latest snapshot before the game date and stores the current one. Nothing is read or
// written without a history folder, a club uid, a game date and non-empty `team_totals` (team id to
// {matches, totals}). Only files named YYYY-MM-DD.json count; an unreadable earlier one counts as
// none. An unreadable snapshot of the same date is never overwritten; a failed write is ignored.
HistoryResult _history(const std::optional<std::filesystem::path>& history_dir, const std::optional<std::string>& club_uid,
                       const std::optional<std::string>& competition_id, const std::optional<std::string>& game_date,
                       const Json& team_totals);

// trials.json in the club and competition folder; none without a history folder or club uid.
std::optional<std::filesystem::path> _trials(const std::optional<std::filesystem::path>& history_dir,
                                             const std::optional<std::string>& club_uid,
                                             const std::optional<std::string>& competition_id);

struct TrialLog {
  Json record = Json::object();  // the whole log, its other keys kept
  Json trials = Json::array();
  std::optional<std::string> error;  // the log exists but is damaged: it must not be rewritten
};
// A missing log is empty. One that cannot be read, or holds any value of the wrong kind or out of its
// range, sets `error` naming the file and the key, and no trial of it is used.
TrialLog read_trial_log(const std::optional<std::filesystem::path>& path);

// The last logged trial, in log order, whose game date sorts before the game date's first ten
// characters; null when there is none.
Json last_trial(const Json& trials, const std::string& game_date);

// Appends the trial of `change` for this game date (replacing one of the same date) and rewrites the
// log holding only `trials`. Nothing without a path or a game date; nothing when the log exists but
// cannot be read (returned as the warning); a failed write is ignored.
std::optional<std::string> record_trial(const std::optional<std::filesystem::path>& path,
                                        const std::optional<std::string>& game_date, const Json& change,
                                        const Json& results_lane);

// What a later save must show if the change was applied; null when nothing can be checked.
Json trial_check(const Json& change);

// Whether the current save shows the checked change: true, false, or null when it cannot tell.
Json applied_now(const Json& check, const Json& ti_values, const Json& mentality_code, const std::vector<PlanSlot>& slots,
                 const StarterMap& starters, const SquadMap& squad);

// The next match's eleven once `change` is accepted: the player of a player-in-slot change takes that
// slot, and a slot he leaves goes to the stand-in the shared rule picks (`starts`: league starts by
// position this season); any other change, or a player who is not in `squad` (he misses the match),
// leaves the starters as they are. `refills` receives the slot he left, with the rule's reason.
StarterMap accepted_eleven(const Json& change, StarterMap starters, const std::vector<PlanSlot>& slots,
                           const SquadMap& squad, const availability::PositionStarts& starts = {},
                           std::vector<Refill>* refills = nullptr);

// The slot's role once a role change is accepted: {slot_number, phase ("ip" or "oop"), role}; null for any
// other change.
Json accepted_role(const Json& change);

// Who takes the slot that the player of a player-in-slot change leaves, by accepted_eleven's refill:
// {slot_number, position, player, reason}; null when he comes from outside the eleven or no one is left.
Json vacated_slot(const Json& change, const StarterMap& starters, const std::vector<PlanSlot>& slots,
                  const SquadMap& squad, const availability::PositionStarts& starts = {});

using AppliedTest = std::function<Json(const Json& check)>;

// What the match records say of a checked change over the matches after it: in how many of the
// matches that have records (`covered`) the advised player was used as advised (`used`).
struct MatchUse {
  int64_t used = 0, covered = 0;
};
// The matches of `dates` that the save's match records cover, and those in which the player of a
// player-in-slot check started in that slot; `match_assignments` is the slot join's list (match key or
// date, player id and name, started, slot number or slot group). None for a check the records cannot
// show (roles, instructions, mentality) or when no record covers any of the dates.
// `player_ids`: the roster's ids of the advised player, for records that spell his name otherwise.
std::optional<MatchUse> used_in_matches(const Json& check, const std::vector<std::string>& dates,
                                        const Json& match_assignments, const std::vector<std::string>& player_ids = {});
using MatchUseTest = std::function<std::optional<MatchUse>(const Json& check, const std::vector<std::string>& dates)>;
struct TrackResult {
  Json track_record;
  std::optional<std::string> warning;  // the log exists but cannot be read; it was left as it is
};
// Judges every pending trial with `window` league matches after its last match, stores the new
// outcomes (unless `store` is false: the log stays as it was), and sums the judged ones up. Whether a
// trial was applied is read from the match records after it (`in_matches`) where they cover them, and
// only otherwise from `applied` (the save's stored selection); a trial judged before the records were
// read gets its `applied` from them once they cover its matches.
TrackResult evaluate_trials(const std::optional<std::filesystem::path>& path, const Json& results_lane, int64_t window,
                            const AppliedTest& applied = nullptr, bool store = true,
                            const MatchUseTest& in_matches = nullptr);

}  // namespace fmk::vantor_plan
