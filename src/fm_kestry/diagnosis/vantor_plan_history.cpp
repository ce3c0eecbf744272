/*
 * Keeps what the analysis remembers between runs: a snapshot of league totals per game date and a
 * log of the changes advised. Both sit in one folder per club and competition, which club_folder
 * builds. A change enters the log through record_trial, together with the check that trial_check
 * derives from it; evaluate_trials later reads that log back, judges the trials whose matches have
 * been played and sums them up. accepted_eleven, accepted_role and vacated_slot use the same check
 * to work out the line-up once a change is accepted. A damaged log or a damaged snapshot of the
 * same date is reported and left in place, while failed writes are swallowed.
 */
#include "fm_kestry/diagnosis/vantor_plan_history.hpp"

#include <algorithm>
#include <cctype>

#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/opposition/vantor_plan_base.hpp"

namespace fmk::vantor_plan {

namespace fs = std::filesystem;

namespace {

// Drops each character outside the allowed set instead of refusing the text, so "12/34" becomes
// "1234" and the result can't hold a path separator. A text that keeps nothing but dots gives
// none.
std::optional<std::string> safe_part(const std::string& text) {
  std::string kept;
  for (char c : text)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')
      kept += c;
  if (kept.find_first_not_of('.') == std::string::npos) return std::nullopt;  // empty, "." or ".."
  return kept;
}

// "YYYY-MM-DD.json": checked by hand, the regex engine drew false warnings in the sanitizer build.
bool is_snapshot_name(const std::string& name) {
  // A "d" stands for a digit and each other character for itself; this works because ".json" holds
  // no "d". Just the shape is tested, so a month of 99 passes here and _history has to parse its
  // date as well.
  static constexpr std::string_view shape = "dddd-dd-dd.json";
  if (name.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // The cast matters: isdigit is undefined for the negative values that a plain char can hold
    // for non-ASCII bytes.
    const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(name[i])) != 0 : name[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

// The file as a record, or none when it cannot be read as one.
std::optional<Json> read_snapshot(const fs::path& path) {
  // A load that throws and a document that isn't an object end the same way, so callers learn that
  // the file is unusable but not why.
  try {
    Json j = load_json_file(path);
    if (j.is_object()) return j;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> club_folder(const fs::path& history_dir, const std::string& club_uid,
                                    const std::optional<std::string>& competition_id) {
  const auto club = safe_part(club_uid);
  // A missing competition gets a folder of its own, so club "12" without one leads to
  // "club_12_comp_None".
  const auto comp = safe_part(competition_id.value_or("None"));
  if (!club || !comp) return std::nullopt;
  return history_dir / ("club_" + *club + "_comp_" + *comp);
}

// The earlier snapshot is looked up before the new one is written, and a failure to read it
// doesn't stop the write. A repeated run for the same date replaces that date's readable file.
HistoryResult _history(const std::optional<fs::path>& history_dir, const std::optional<std::string>& club_uid,
                       const std::optional<std::string>& competition_id, const std::optional<std::string>& game_date,
                       const Json& team_totals) {
  HistoryResult result{Json(nullptr), std::nullopt};
  // Missing input is no error: the result holds a null `previous` and no warning.
  if (!history_dir || !club_uid || !game_date || !team_totals.is_object() || team_totals.empty()) return result;
  const auto folder = club_folder(*history_dir, *club_uid, competition_id);
  if (!folder) return result;
  // Cuts off a time of day behind the date. A shorter text comes through whole and then fails the
  // shape test below.
  const std::string date = game_date->substr(0, 10);
  // The date names the file: anything else would write elsewhere.
  if (!is_snapshot_name(date + ".json") || !parse_iso_date(date)) {
    result.warning = "the game date " + py_repr(*game_date) + " is not a date; no league snapshot was written";
    return result;
  }

  // With the error_code overloads a folder that doesn't exist yet ends the loop at once instead of
  // throwing, which leaves `best` empty and nothing to compare with.
  std::error_code ec;
  std::string best;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_snapshot_name(name)) continue;
    const std::string stem = name.substr(0, 10);
    // Dates written year first sort as text in calendar order, so no parsing is needed. With files
    // for the 3rd, 10th and 17th of a month and a game date on the 17th, the 10th wins: the strict
    // comparison keeps a repeated run from being compared with its own snapshot.
    if (stem < date && stem > best) best = stem;
  }
  if (!best.empty()) {
    // Just the latest earlier file is tried. If it can't be read, `previous` stays null and the
    // search doesn't go back to an older one.
    const fs::path earlier = *folder / (best + ".json");
    if (auto previous = read_snapshot(earlier)) result.previous = std::move(*previous);
    else result.warning = "the league snapshot " + earlier.string() + " cannot be read; nothing is compared with it";
  }

  const fs::path target = *folder / (date + ".json");
  // The early return still hands back the `previous` found above; what is given up is the write.
  if (fs::exists(target, ec) && !read_snapshot(target)) {
    result.warning = "the snapshot " + target.string() + " cannot be read and was left as it is";
    return result;
  }
  Json snapshot = Json::object();
  snapshot["game_date"] = date;
  snapshot["competition_id"] = competition_id.value_or("None");
  snapshot["teams"] = team_totals;
  // A failed write costs a later run its comparison, but this run's result doesn't depend on it.
  try {
    atomic_write(target, dump_json(snapshot, kHistoryStyle));
  } catch (const std::exception&) {
  }
  return result;
}

std::optional<fs::path> _trials(const std::optional<fs::path>& history_dir, const std::optional<std::string>& club_uid,
                                const std::optional<std::string>& competition_id) {
  if (!history_dir || !club_uid) return std::nullopt;
  const auto folder = club_folder(*history_dir, *club_uid, competition_id);
  if (!folder) return std::nullopt;
  // The log shares the folder with the snapshots. Its name doesn't have the snapshot shape, so the
  // scan in _history passes over it; a new file put here must keep out of that shape too.
  return *folder / "trials.json";
}

namespace {

// What is wrong with one value of a logged trial, or none. Points are those of a results window (at
// most a hundred matches), a slot one of a tactic's.
std::optional<std::string> trial_value_problem(const std::string& key, const Json& v) {
  auto kind = [&](const char* expected) -> std::optional<std::string> {
    return "must be " + std::string(expected) + ", not " + dump_json(v, kCellStyle);
  };
  // The first ten characters must parse as a date and whatever follows is accepted, so a date with
  // a time behind it passes.
  auto date_or_null = [&](bool nullable) -> std::optional<std::string> {
    if (nullable && v.is_null()) return std::nullopt;
    if (v.is_string() && v.get_ref<const std::string&>().size() >= 10 &&
        parse_iso_date(std::string_view(v.get_ref<const std::string&>()).substr(0, 10)))
      return std::nullopt;
    return kind(nullable ? "a date (YYYY-MM-DD) or null" : "a date (YYYY-MM-DD)");
  };
  // The upper limit of 300 is a hundred matches at three points each. Null is allowed because
  // record_trial stores null when no results were available.
  auto points = [&]() -> std::optional<std::string> {
    if (v.is_null()) return std::nullopt;
    if (v.is_number()) {
      const double d = v.get<double>();
      if (std::isfinite(d) && d >= 0 && d <= 300) return std::nullopt;
    }
    return kind("a number of points from 0 to 300 or null");
  };
  // The game date may not be null because record_trial and last_trial find trials by it. The last
  // match date may be, for a trial logged before any match was listed.
  if (key == "game_date") return date_or_null(false);
  if (key == "last_match_date") return date_or_null(true);
  if (key == "level" || key == "area" || key == "fm_setting" || key == "revert_to")
    return v.is_null() || v.is_string() ? std::nullopt : kind("a text or null");
  if (key == "points_before" || key == "expected_points") return points();
  if (key == "applied") return v.is_null() || v.is_boolean() ? std::nullopt : kind("true, false or null");
  if (key == "check") {
    if (v.is_null()) return std::nullopt;
    if (!v.is_object()) return kind("a record or null");
    // A kind that is missing or not a text turns into an empty text and is refused by the same
    // test as an unknown one.
    const Json& k = jget(v, "kind");
    const std::string text = k.is_string() ? k.get<std::string>() : std::string();
    if (text != "instruction" && text != "mentality" && text != "player_in_slot" && text != "role_in_slot")
      return "kind must be instruction, mentality, player_in_slot or role_in_slot, not " + dump_json(k, kCellStyle);
    // Slot, target and names are tested where they are present, but none is demanded for a given
    // kind. A slot that is present and null is refused, whereas a null name passes.
    if (const Json* slot = jfind(v, "slot"))
      if (!slot->is_number_integer() || slot->get<int64_t>() < 0 || slot->get<int64_t>() > 100)
        return "slot must be a slot number from 0 to 100, not " + dump_json(*slot, kCellStyle);
    if (const Json* to = jfind(v, "to"); to && !to->is_string() && !(to->is_number_integer() && to->get<int64_t>() >= 0 &&
                                                                      to->get<int64_t>() <= 100))
      return "to must be an option key or a mentality code, not " + dump_json(*to, kCellStyle);
    for (const char* name : {"instruction", "player", "role"})
      if (const Json* t = jfind(v, name); t && !t->is_string() && !t->is_null())
        return std::string(name) + " must be a text, not " + dump_json(*t, kCellStyle);
    return std::nullopt;
  }
  // Unlike the check, an outcome must be complete: null is refused, and so is one that lacks any
  // of its four values. evaluate_trials writes the four together, and takes `matches` back as the
  // length of the window to look at again.
  if (key == "outcome") {
    if (!v.is_object()) return kind("a record");
    for (const char* name : {"improved", "met_expectation"})
      if (const Json* b = jfind(v, name); !b || !b->is_boolean())
        return std::string(name) + " must be true or false, not " + (b ? dump_json(*b, kCellStyle) : "missing");
    const Json* after = jfind(v, "points_after");
    if (!after || !after->is_number() || !std::isfinite(after->get<double>()) ||
        after->get<double>() < 0 || after->get<double>() > 300)
      return "points_after must be a number of points from 0 to 300, not " +
             (after ? dump_json(*after, kCellStyle) : std::string("missing"));
    const Json* matches = jfind(v, "matches");
    if (!matches || !matches->is_number_integer() || matches->get<int64_t>() < 1 || matches->get<int64_t>() > 100)
      return "matches must be a whole number from 1 to 100, not " +
             (matches ? dump_json(*matches, kCellStyle) : std::string("missing"));
    return std::nullopt;
  }
  return std::nullopt;  // a key of another version is kept as it is
}

// The first damaged value of a trial log record, as "<key>: <why>"; none when it reads cleanly.
std::optional<std::string> trial_log_problem(const Json& record) {
  // Stops at the first problem and names the place, as in "trials[2].points_before: must be a
  // number of points from 0 to 300 or null, not 400". One bad value condemns the whole log.
  if (!record.is_object()) return std::string("the file is not a JSON object");
  const Json* trials = jfind(record, "trials");
  if (!trials || !trials->is_array()) return std::string("trials must be a list");
  for (size_t i = 0; i < trials->size(); ++i) {
    const Json& t = (*trials)[i];
    const std::string at = "trials[" + std::to_string(i) + "]";
    if (!t.is_object()) return at + " must be a record, not " + dump_json(t, kCellStyle);
    // Needs its own test because the loop below sees just the keys that are there, so it can't
    // notice a missing one.
    if (!jfind(t, "game_date")) return at + ".game_date is missing";
    for (auto it = t.begin(); it != t.end(); ++it)
      if (auto why = trial_value_problem(it.key(), it.value())) return at + "." + it.key() + ": " + *why;
  }
  return std::nullopt;
}

}  // namespace

// Callers have to tell three results apart: no file (empty log, no error), a damaged file (`error`
// set, empty log) and a good one. Look at `error` before writing, or an empty log would replace a
// damaged file that someone could still repair.
TrialLog read_trial_log(const std::optional<fs::path>& path) {
  TrialLog log;
  if (!path) return log;
  Json doc;
  UserStore store = read_user_store(*path, doc);
  if (!store.present) return log;
  // The content is examined only once the file itself has been read without a problem, so a
  // reading error keeps its own message.
  if (!store.problem)
    if (auto why = trial_log_problem(doc)) store.problem = path->string() + ", " + *why;
  if (store.problem) {
    log.error = "the trial log is damaged (" + *store.problem + ")";
    return log;
  }
  log.record = std::move(doc);
  // This is a copy: a change made to `trials` doesn't show in `record`, so code that wants to
  // write the log back must edit the list inside `record`.
  log.trials = log.record["trials"];
  return log;
}

// Later entries overwrite earlier finds, so position in the log decides and not the highest date.
// The comparison is strict, which keeps a trial of the current game date from being returned as
// the previous one.
Json last_trial(const Json& trials, const std::string& game_date) {
  const std::string date = game_date.substr(0, 10);
  Json found = nullptr;
  for (const Json& t : trials) {
    const Json* d = jfind(t, "game_date");
    if (d && d->is_string() && d->get_ref<const std::string&>() < date) found = t;
  }
  return found;
}

namespace {

// Null becomes an empty text, so an absent value can be compared with a literal without a test of
// its own.
std::string text_of(const Json& v) { return v.is_null() ? std::string() : value_text(v); }

void write_log(const fs::path& path, const Json& record) {
  try {
    // The trial log can be the first file for a club, so its folder is made first. The error code
    // is ignored because the write that follows fails in that case, and that failure is swallowed
    // as well.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    atomic_write(path, dump_json(record, kHistoryStyle));
  } catch (const std::exception&) {
  }
}

// The slot number of a setting "Slot {n}...", or none.
std::optional<int64_t> setting_slot(const std::string& setting) {
  // Searching backwards from position 0 is a test for the start of the text. "Slot 7 (DL)" gives
  // 7, while "Slot x" has no digit at index 5 and gives none.
  if (setting.rfind("Slot ", 0) != 0) return std::nullopt;
  size_t i = 5, start = 5;
  while (i < setting.size() && std::isdigit(static_cast<unsigned char>(setting[i]))) ++i;
  if (i == start) return std::nullopt;
  return std::stoll(setting.substr(start, i - start));
}

}  // namespace

std::optional<std::string> record_trial(const std::optional<fs::path>& path, const std::optional<std::string>& game_date,
                                        const Json& change, const Json& results_lane) {
  if (!path || !game_date) return std::nullopt;
  const TrialLog log = read_trial_log(path);
  if (log.error) return *log.error + "; no trial was recorded and it was left as it is";
  const std::string date = game_date->substr(0, 10);
  // Leaving out the trials of the same date makes a repeated run replace its trial, along with any
  // outcome already stored for it. The new one goes to the end of the list, where last_trial gives
  // it precedence.
  Json trials = Json::array();
  for (const Json& t : log.trials)
    if (text_of(jget(t, "game_date")) != date) trials.push_back(t);
  const bool lane = text_of(jget(results_lane, "status")) == "available";
  Json last_date = nullptr;
  // Takes the last list entry as the latest match, so the lane's matches must be in date order.
  // evaluate_trials counts just the matches after this date, which makes it the line between
  // before and after the change.
  if (lane && jget(results_lane, "matches").is_array() && !results_lane["matches"].empty())
    last_date = jget(results_lane["matches"].back(), "date");
  Json trial = Json::object();
  trial["game_date"] = date;
  trial["level"] = jget(change, "level");
  trial["area"] = jget(change, "area");
  trial["fm_setting"] = jget(change, "fm_setting");
  trial["revert_to"] = jget(change, "revert_to");
  // Without available results this is null, and evaluate_trials then can't call the trial
  // improved.
  trial["points_before"] = lane ? jget(results_lane, "points") : Json(nullptr);
  // The change's own review window and that window's expectation, as its review rule states them.
  const Json& own = jget(change, "expected_points");
  trial["expected_points"] = own.is_number() ? own : lane ? jget(results_lane, "expected_points") : Json(nullptr);
  // Left out unless it is a positive whole number; evaluate_trials then falls back to the window
  // its caller gives.
  if (const Json& w = jget(change, "matches_to_watch"); w.is_number_integer() && w.get<int64_t>() > 0) trial["matches_to_watch"] = w;
  trial["last_match_date"] = last_date;
  // The check is stored with the trial because the later judgement works from the log alone and no
  // longer has the change.
  trial["check"] = trial_check(change);
  trials.push_back(std::move(trial));
  write_log(*path, Json{{"trials", trials}});
  return std::nullopt;
}

Json trial_check(const Json& change) {
  const std::string level = text_of(jget(change, "level"));
  const std::string setting = text_of(jget(change, "fm_setting"));
  // An instruction is recognised by its keys, whatever its level, so this test comes before those
  // that go by level.
  if (jfind(change, "instruction") && jfind(change, "to"))
    return Json{{"kind", "instruction"}, {"instruction", change["instruction"]}, {"to", change["to"]}};
  if (level == "mentality" && jfind(change, "to")) return Json{{"kind", "mentality"}, {"to", change["to"]}};
  const std::optional<int64_t> slot = setting_slot(setting);
  if (level == "position" && slot) {
    const Json& evidence = jget(change, "attribute_evidence");
    // The first piece of evidence names the player the change would bring in; a position change
    // without it can't be checked and falls through to null.
    if (evidence.is_array() && !evidence.empty() && jfind(evidence[0], "better_player"))
      return Json{{"kind", "player_in_slot"}, {"slot", *slot}, {"player", evidence[0]["better_player"]}};
  }
  if (level == "role" && slot) {
    // The role wanted is what follows the last arrow: "Slot 5 (DL): OOP role A -> B" gives slot 5
    // and role "B". Whoever words these settings has to keep both the "Slot n" start and the
    // arrow, since the check is read out of the text.
    const size_t arrow = setting.rfind("->");
    if (arrow != std::string::npos)
      return Json{{"kind", "role_in_slot"}, {"slot", *slot}, {"role", strip(setting.substr(arrow + 2))}};
  }
  return nullptr;
}

// Null and false mean different things here: null says the save lacks the data to judge, false
// says the data is there and shows something else. evaluate_trials leaves out a trial that is
// false but still counts one that is null.
Json applied_now(const Json& check, const Json& ti_values, const Json& mentality_code, const std::vector<PlanSlot>& slots,
                 const StarterMap& starters, const SquadMap& squad) {
  if (!check.is_object()) return nullptr;
  const std::string kind = text_of(jget(check, "kind"));
  if (kind == "instruction") {
    if (!ti_values.is_object() || ti_values.empty()) return nullptr;
    // An instruction absent from a filled table counts as not applied, whereas an empty table has
    // already given null.
    const Json& now = jget(ti_values, text_of(jget(check, "instruction")));
    return !now.is_null() && text_of(now) == text_of(jget(check, "to"));
  }
  if (kind == "mentality") {
    if (!mentality_code.is_number()) return nullptr;
    return mentality_code.get<double>() == jnum_or(check, "to", -1);
  }
  if (kind == "player_in_slot") {
    if (starters.empty()) return nullptr;
    auto it = starters.find(jint_or(check, "slot", -1));
    // There is an eleven, but nobody stands in the slot, so the advised player certainly doesn't.
    if (it == starters.end()) return false;
    auto p = squad.find(it->second);
    return p != squad.end() && text_of(jget(p->second, "name")) == text_of(jget(check, "player"));
  }
  if (kind == "role_in_slot") {
    const int64_t number = jint_or(check, "slot", -1);
    for (const PlanSlot& s : slots)
      if (s.slot_number == number) {
        // The check doesn't carry a phase, so a match with either of the slot's two roles counts
        // as applied. Both sides go through role_name_key so that they are compared in the same
        // form.
        const std::string role = role_name_key(jget(check, "role"));
        return role == role_name_key(s.ip_role_name) || role == role_name_key(s.oop_role_name);
      }
    return nullptr;
  }
  return nullptr;
}

// `starters` comes in by value, so the caller's eleven stays as it was and the changed copy is
// returned. The player is found by name, and the first match in `squad` is taken.
StarterMap accepted_eleven(const Json& change, StarterMap starters, const std::vector<PlanSlot>& slots,
                           const SquadMap& squad, const availability::PositionStarts& starts, std::vector<Refill>* refills) {
  const Json check = trial_check(change);
  if (text_of(jget(check, "kind")) != "player_in_slot") return starters;
  const std::string player = text_of(jget(check, "player"));
  const int64_t slot = jint_or(check, "slot", -1);
  for (const auto& [id, p] : squad) {
    if (text_of(jget(p, "name")) != player) continue;
    // Clears the slots he held elsewhere so that he doesn't stand in the eleven twice. If he moves
    // from slot 3 to slot 7, slot 3 is emptied, he replaces the man in slot 7, and the refill then
    // looks for someone for slot 3. He must be in his new slot before the refill runs, or he could
    // be seen as free.
    for (auto& [n, starter] : starters)
      if (starter == id && n != slot) starter.clear();  // refilled below
    starters[slot] = id;
    std::vector<Refill> filled = refill_absent_starters(starters, slots, squad, starts);
    if (refills) *refills = std::move(filled);
    break;
  }
  return starters;
}

Json accepted_role(const Json& change) {
  const Json check = trial_check(change);
  if (text_of(jget(check, "kind")) != "role_in_slot") return nullptr;
  const std::string setting = text_of(jget(change, "fm_setting"));
  // The phase is read from the wording of the setting, and a text without this marker counts as
  // "ip".
  const std::string phase = setting.find("): OOP role ") != std::string::npos ? "oop" : "ip";
  return Json{{"slot_number", jget(check, "slot")}, {"phase", phase}, {"role", jget(check, "role")}};
}

Json vacated_slot(const Json& change, const StarterMap& starters, const std::vector<PlanSlot>& slots,
                  const SquadMap& squad, const availability::PositionStarts& starts) {
  const Json check = trial_check(change);
  if (text_of(jget(check, "kind")) != "player_in_slot") return nullptr;
  const int64_t target = jint_or(check, "slot", -1);
  std::vector<Refill> refills;
  accepted_eleven(change, starters, slots, squad, starts, &refills);
  for (const Refill& r : refills) {
    auto q = squad.find(r.player_id);
    // Skips a refill of the slot the change itself fills, and one whose player isn't in the squad.
    // The first that remains is reported, with a null position if its slot has none.
    if (r.slot == target || q == squad.end()) continue;
    Json position = nullptr;
    for (const PlanSlot& s : slots)
      if (s.slot_number == r.slot && s.ip_position) position = *s.ip_position;
    return Json{{"slot_number", r.slot}, {"position", position}, {"player", jget(q->second, "name")}, {"reason", r.reason}};
  }
  return nullptr;
}

std::optional<MatchUse> used_in_matches(const Json& check, const std::vector<std::string>& dates,
                                        const Json& match_assignments, const std::vector<std::string>& player_ids) {
  if (text_of(jget(check, "kind")) != "player_in_slot" || !match_assignments.is_array()) return std::nullopt;
  const int64_t slot = jint_or(check, "slot", -1);
  const std::string player = text_of(jget(check, "player"));
  // A record may name one slot or a group of slots he could have filled; being in the group is
  // enough.
  auto in_slot = [&](const Json& a) {
    if (jint_or(a, "slot_number", -1) == slot) return true;
    if (const Json& group = jget(a, "slot_group"); group.is_array())
      for (const Json& s : group)
        if (s.is_number_integer() && s.get<int64_t>() == slot) return true;
    return false;
  };
  MatchUse use;
  for (const std::string& day : dates) {
    // Flags instead of counters make a match count once however many rows it has. If he starts in
    // the slot on the first date, sits on the bench on the second and the third has no rows,
    // `covered` is 2 and `used` is 1.
    bool covered = false, used = false;
    for (const Json& a : match_assignments) {
      const std::string key = text_of(jget(a, "match_key"));
      // Rows may carry a longer key that begins with the date, so both the whole key and its first
      // ten characters are compared.
      if (key != day && key.substr(0, 10) != day) continue;
      covered = true;
      const bool him = text_of(jget(a, "player")) == player ||
                       std::find(player_ids.begin(), player_ids.end(), text_of(jget(a, "player_id"))) != player_ids.end();
      if (him && jbool_or(a, "started", false) && in_slot(a)) used = true;
    }
    use.covered += covered ? 1 : 0;
    use.used += used ? 1 : 0;
  }
  // No coverage has to differ from no use: none lets evaluate_trials ask its other test, while a
  // `used` of 0 with coverage settles that the change wasn't applied.
  if (use.covered == 0) return std::nullopt;
  return use;
}

// Works in two passes over the log: the first adds outcomes and match readings, the second counts
// what is then there. Damage to the log ends the work before either.
TrackResult evaluate_trials(const std::optional<fs::path>& path, const Json& results_lane, int64_t window,
                            const AppliedTest& applied, bool store, const MatchUseTest& in_matches) {
  TrackResult result{Json{{"status", "unavailable"}, {"evaluated", 0}}, std::nullopt};
  std::error_code ec;
  if (!path || !probe_exists(*path) || text_of(jget(results_lane, "status")) != "available") return result;
  TrialLog log = read_trial_log(path);
  if (log.error) {
    result.warning = *log.error + "; it was left as it is";
    result.track_record["reason"] = *log.error;
    return result;
  }
  std::optional<Json> record = std::move(log.record);
  // A reference into the full record, so outcomes are added in place and the log's other top-level
  // keys are kept when it is written.
  Json& trials = (*record)["trials"];
  const Json& league_points = jget(results_lane, "league_points");
  bool added = false;
  // Applied where the match records cover the matches (stored with how many), else as the test says.
  auto judge_applied = [&](Json& t, const std::vector<const Json*>& matches) {
    std::vector<std::string> dates;
    for (const Json* m : matches) dates.push_back(text_of(jget(*m, "date")));
    const std::optional<MatchUse> use = in_matches ? in_matches(jget(t, "check"), dates) : std::nullopt;
    if (use) {
      // One match in the advised slot is enough: used in 1 of 5 covered matches still counts as
      // applied, and the two numbers stored beside it show how thin that is.
      t["applied"] = use->used > 0;
      t["applied_matches"] = use->used;
      t["matches_with_records"] = use->covered;
      return true;
    }
    return false;
  };
  for (Json& t : trials) {
    // A trial without this key has no starting point for the count and stays pending.
    if (!t.is_object() || !jfind(t, "last_match_date")) continue;
    const std::string after = text_of(t["last_match_date"]);
    const Json* judged = jfind(t, "outcome");
    // The trial's own window goes before the caller's. The log check doesn't test this key, so the
    // floor of 1 keeps a trial from being judged on no matches.
    const int64_t own = std::max<int64_t>(1, jint_or(t, "matches_to_watch", window));
    // A judged trial is looked at over as many matches as its outcome covers, even if the window
    // has changed since.
    const int64_t span = judged ? jint_or(*judged, "matches", own) : own;
    // Collects the first `span` matches dated after the trial's last one, which needs
    // `league_points` to be in date order. With a last match on the 10th, a span of 2 and matches
    // on the 10th, 17th, 24th and 31st, it takes the 17th and 24th. A null last date is an empty
    // text, so counting starts at the first match.
    std::vector<const Json*> next;
    if (league_points.is_array())
      for (const Json& m : league_points)
        if (text_of(jget(m, "date")) > after && static_cast<int64_t>(next.size()) < span) next.push_back(&m);
    // `judged` points into the trial, and judge_applied may add keys that move it, so don't read
    // it after that call. The stored `applied_matches` also marks the trial as done, which keeps
    // later runs from repeating the reading.
    if (judged) {
      // An outcome stands; only a trial judged without the match records gets their reading.
      if (!jfind(t, "applied_matches") && static_cast<int64_t>(next.size()) == span && judge_applied(t, next)) added = true;
      continue;
    }
    if (static_cast<int64_t>(next.size()) < span) continue;
    double sum = 0;
    // A single match without numeric points leaves the trial pending, to be tried again on the
    // next run, since a partial sum would look like a poor result.
    bool complete = true;
    for (const Json* m : next) {
      const Json& p = jget(*m, "points");
      if (!p.is_number()) complete = false;
      else sum += p.get<double>();
    }
    if (!complete) continue;
    // Copies: the keys added to `t` below may move its members.
    const Json before = jget(t, "points_before");
    const Json expected = jget(t, "expected_points");
    // A whole sum is stored as an integer, so the log shows 7 and not 7.0.
    const Json points_after = std::floor(sum) == sum ? Json(static_cast<int64_t>(sum)) : Json(sum);
    // When the fallback answers, `applied_matches` stays unset, so a later run can still replace
    // the answer with the match records' reading.
    if (!judge_applied(t, next)) t["applied"] = applied ? applied(jget(t, "check")) : Json(nullptr);
    // Improvement needs more points than before, while the expectation is met by equalling it.
    // With 7 before and 8 expected, 8 points give true for both and 7 points false for both. A
    // missing figure gives false.
    t["outcome"] = Json{{"points_after", points_after},
                        {"matches", span},
                        {"improved", before.is_number() && sum > before.get<double>()},
                        {"met_expectation", expected.is_number() && sum >= expected.get<double>()}};
    added = true;
  }
  // With `store` false the new outcomes still exist in memory, so the counts below include them
  // and just the file stays behind.
  if (added && store) write_log(*path, *record);

  int64_t evaluated = 0, improved = 0, met = 0, pending = 0, not_applied = 0, unknown = 0;
  Json by_level = Json::object();
  std::vector<const Json*> judged, followed;
  // Each count names its changes: a reader is told which change waits or was left out.
  Json waiting = Json::array(), left_out = Json::array();
  for (const Json& t : trials) {
    const Json* outcome = jfind(t, "outcome");
    if (!outcome) {
      ++pending;
      waiting.push_back(Json{{"game_date", jget(t, "game_date")},
                             {"fm_setting", jget(t, "fm_setting")},
                             {"matches_to_watch", jint_or(t, "matches_to_watch", window)}});
      continue;
    }
    followed.push_back(&t);
    const Json& a = jget(t, "applied");
    // Only a clear false leaves a trial out of the evaluation. Of six trials with one pending, one
    // not applied, one unknown and three applied, `evaluated` is 4 and `applied_unknown` is 1, so
    // the unknown one is part of the four.
    if (a.is_boolean() && !a.get<bool>()) {
      ++not_applied;
      left_out.push_back(Json{{"game_date", jget(t, "game_date")}, {"fm_setting", jget(t, "fm_setting")}});
      continue;
    }
    judged.push_back(&t);
    ++evaluated;
    const bool up = jbool_or(*outcome, "improved", false);
    improved += up;
    met += jbool_or(*outcome, "met_expectation", false);
    unknown += a.is_null();
    const std::string level = text_of(jget(t, "level"));
    if (!by_level.contains(level)) by_level[level] = Json{{"evaluated", 0}, {"improved", 0}};
    by_level[level]["evaluated"] = by_level[level]["evaluated"].get<int64_t>() + 1;
    by_level[level]["improved"] = by_level[level]["improved"].get<int64_t>() + (up ? 1 : 0);
  }
  Json recent = Json::array();
  // Shows the last five trials with an outcome in log order, those not applied included. The size
  // test comes before the subtraction because the type is unsigned and would wrap; seven trials
  // give indexes 2 to 6.
  for (size_t i = followed.size() > 5 ? followed.size() - 5 : 0; i < followed.size(); ++i) {
    const Json& t = *followed[i];
    const Json& o = t["outcome"];
    recent.push_back(Json{{"game_date", jget(t, "game_date")},
                          {"fm_setting", jget(t, "fm_setting")},
                          {"applied", jget(t, "applied")},
                          {"applied_matches", jget(t, "applied_matches")},
                          {"matches_with_records", jget(t, "matches_with_records")},
                          {"points_after", jget(o, "points_after")},
                          {"matches", jget(o, "matches")},
                          {"improved", jget(o, "improved")},
                          {"met_expectation", jget(o, "met_expectation")}});
  }
  result.track_record = Json{{"status", "available"},
                             {"evaluated", evaluated},
                             {"improved", improved},
                             {"met_expectation", met},
                             {"pending", pending},
                             {"by_level", by_level},
                             {"pending_changes", waiting},
                             {"not_applied", not_applied},
                             {"not_applied_changes", left_out},
                             {"applied_unknown", unknown},
                             {"recent", recent},
                             {"note", "results in the matches after each change; not proof the change caused them"}};
  return result;
}

}  // namespace fmk::vantor_plan
