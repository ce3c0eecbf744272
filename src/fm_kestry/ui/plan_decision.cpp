/*
 * Shows the decision block for the coach's call and records the choice posted from it. The plan
 * file of the served folder gives the text of the change and the save context gives the save's
 * fingerprint; together they pick out the log entries that belong to this call, and the newest of
 * them stands. Both decision files are tested before the log is used, so an unreadable one yields
 * a notice or a refusal. A post must carry the same change and fingerprint as the current plan; it
 * then updates the dashboard's own file and the decision log under one lock.
 */
#include "fm_kestry/ui/plan_decision.hpp"

#include <array>
#include <iostream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/diagnosis/vantor_context.hpp"
#include "fm_kestry/opposition/decision_log.hpp"
#include "fm_kestry/opposition/decision_record.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/record_text.hpp"

namespace fmk::ui {

namespace {

// One decision in its four wordings. The log has a single word, "later", for both deferring and
// reviewing, so the log's word alone cannot tell these two apart; the entry's note does that.
struct Choice {
  std::string_view value;   // the form's `decision`, as ui_decisions.json keeps it
  std::string_view label;   // the button
  std::string_view logged;  // the decision log's word
  std::string_view done;    // how a recorded one reads
};
// The order matters beyond the buttons: recorded_word takes the first entry with a matching log
// word, so a bare "later" reads as "Deferred".
constexpr std::array<Choice, 4> CHOICES{{{"accept", "Accept plan", "accepted", "Accepted"},
                                         {"reject", "Reject plan", "rejected", "Rejected"},
                                         {"defer", "Defer decision", "later", "Deferred"},
                                         {"reviewed", "Mark reviewed", "later", "Reviewed"}}};
// Written by _decision_action and looked for by recorded_word. With a changed prefix, entries
// already logged would fall back to the log's word and a reviewed plan would read as deferred.
constexpr std::string_view NOTE_PREFIX = "VANTOR plan; dashboard: ";

// The pointer goes into the constant table and stays valid; it is null for a value that is not
// exactly one of the form's words.
const Choice* choice_of(std::string_view value) {
  for (const Choice& c : CHOICES)
    if (c.value == value) return &c;
  return nullptr;
}

// Null becomes empty text, which the callers here treat as not given.
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : v.is_null() ? "" : value_text(v); }

// Written by the dashboard's request threads; record_decision takes the log's own file lock besides.
std::mutex& ui_decisions_lock() {
  // A local static is created once even when several threads arrive together.
  static std::mutex m;
  return m;
}

// Why a decision file cannot be used, naming it; nothing when both can.
std::optional<std::string> decision_files_problem() {
  const fs::path ui_file = ui_decisions_path();
  note_read(ui_file);
  // A missing file is no problem: _decision_action then starts from an empty object.
  if (probe_exists(ui_file)) {
    bool map = false;
    try {
      map = load_json_file(ui_file).is_object();
    } catch (const Error&) {
    }
    // Valid JSON that is not an object is refused too, because the new decision is stored under a
    // key.
    if (!map) return ui_file.filename().string();
  }
  const fs::path log = decision_log_path();
  note_read(log);
  try {
    // Only a trial read; the result is dropped and just an Error counts.
    opposition::read_decision_log(log);
  } catch (const Error&) {
    return log.filename().string();
  }
  return std::nullopt;
}

// Returns finished HTML, so callers must not escape it again.
std::string problem_html(const std::string& file) {
  return file_name_html(file) +
         _esc(" in the work folder cannot be read, so no decision can be recorded. It is left as it is; fix or "
              "remove it, then open this page again.");
}

// The entries of the log recorded for this plan, oldest first.
std::vector<Json> recorded_for(const DecidedPlan& plan) {
  std::ostringstream ignored;
  std::vector<Json> out;
  // An entry belongs to the plan only when its cause_id equals the change text exactly; a reworded
  // change therefore starts without a history.
  for (const Json& e : opposition::_decision_history(plan.save_sha256, decision_log_path(), ignored))
    if (text_of(jget(e, "cause_id")) == plan.change) out.push_back(e);
  return out;
}

// The note "VANTOR plan; dashboard: reviewed" gives "Reviewed". An entry without the prefix, or
// with an unknown word after it, is read by its log word, and a log word missing from the table is
// shown as it stands.
std::string recorded_word(const Json& entry) {
  const std::string note = text_of(jget(entry, "note"));
  if (note.rfind(NOTE_PREFIX, 0) == 0)
    if (const Choice* c = choice_of(std::string_view(note).substr(NOTE_PREFIX.size()))) return std::string(c->done);
  const std::string logged = text_of(jget(entry, "decision"));
  for (const Choice& c : CHOICES)
    if (c.logged == logged) return std::string(c.done);
  return logged;
}

// When it was taken: the in-game date first ("in the game 14.01.2027"), then the computer's time of
// recording ("14.12.2026 22:40 UTC"); entries of older logs carry only the latter.
std::string recorded_time(const Json& entry) {
  std::string out;
  if (const std::string day = text_of(jget(entry, "game_date")); !day.empty()) out = "in the game " + _tr_date(Json(day));
  const std::string at = text_of(jget(entry, "created_at"));
  if (at.empty()) return out;
  // With at least 16 characters, the first ten are the date and positions 11 to 15 the time:
  // "2026-12-14T22:40:05" gives "14.12.2026 22:40 UTC". Anything shorter is shown whole, which
  // keeps substr within the text.
  const std::string clock = at.size() < 16 ? at : _tr_date(Json(at.substr(0, 10))) + " " + at.substr(11, 5) + " UTC";
  return out.empty() ? clock : out + " · recorded " + clock;
}

std::string recorded_line(const Json& entry, const std::string& change) {
  return "<b>" + _esc(recorded_word(entry)) + "</b> · " + _esc(change) + " <span class=\"muted\">" +
         _esc(recorded_time(entry)) + "</span>";
}

}  // namespace

fs::path decision_log_path() { return paths::work("decisions.json"); }
fs::path ui_decisions_path() { return paths::work({"ui_decisions.json"}, paths::project_root()); }

// Gives nothing when the plan is missing, is marked unavailable or names no change. The page, the
// standing decision and the form handler all start here, so they agree on what is being decided.
std::optional<DecidedPlan> decided_plan(const fs::path& served) {
  const auto plan = _read_json(served / "vantor_plan.json");
  if (!plan || !plan->is_object() || text_of(jget(*plan, "status")) == "unavailable") return std::nullopt;
  DecidedPlan out;
  out.change = text_of(jget(jget(*plan, "change"), "fm_setting"));
  // A plan without a setting to change is identified by its decision text, which then also becomes
  // the key of its log entries.
  if (out.change.empty()) out.change = text_of(jget(*plan, "decision"));
  if (out.change.empty()) return std::nullopt;
  // Only a whole number above zero counts; otherwise review_window keeps its initial value.
  if (const Json& w = jget(jget(*plan, "change"), "matches_to_watch"); w.is_number_integer() && w.get<int64_t>() > 0)
    out.review_window = w.get<int64_t>();
  // The fingerprint `decide` gives the entry: that of the analysed save.
  if (const auto context = _read_json(served / "save_context.json"))
    if (const std::string sha = text_of(jget(*context, "save_sha256")); !sha.empty()) out.save_sha256 = sha;
  return out;
}

std::optional<StandingDecision> standing_decision(const fs::path& served) {
  const auto plan = decided_plan(served);
  // The files are tested first because recorded_for reads the log; an unreadable file gives the
  // same answer as no decision.
  if (!plan || decision_files_problem()) return std::nullopt;
  const std::vector<Json> recorded = recorded_for(*plan);
  if (recorded.empty()) return std::nullopt;
  StandingDecision out;
  out.word = recorded_word(recorded.back());
  // The game's date where the entry has one: the page reads in game time.
  const std::string day = text_of(jget(recorded.back(), "game_date"));
  out.when = day.empty() ? recorded_time(recorded.back()) : "in the game " + _tr_date(Json(day));
  // These are the `done` words of CHOICES, so a change there must be made here too. Deferred and
  // reviewed leave the call open.
  out.settled = out.word == "Accepted" || out.word == "Rejected";
  return out;
}

bool change_accepted(const fs::path& served) {
  const auto plan = _read_json(served / "vantor_plan.json");
  if (!plan || !plan->is_object() || !jget(*plan, "change").is_object()) return false;
  // Only a JSON true counts, and it settles the question without a look at the log.
  if (jget(jget(*plan, "change"), "accepted") == Json(true)) return true;
  const auto decided = standing_decision(served);
  return decided && decided->word == "Accepted";
}

std::string _plan_decision_block(const fs::path& served) {
  const auto plan = decided_plan(served);
  if (!plan) return {};
  // The id is the target of the "/vantor#decide" address that _decision_action answers with.
  std::string out = "<div class=\"decide\" id=\"decide\"><div class=\"k-eyebrow\">YOUR DECISION</div>";
  // Ends the block before any button is built, since a decision could not be recorded anyway.
  if (const auto problem = decision_files_problem())
    return out + "<p class=\"notice\">" + problem_html(*problem) + "</p></div>";
  // The last decision on the change stands; the earlier ones are its history.
  const std::vector<Json> recorded = recorded_for(*plan);
  if (recorded.empty()) {
    out += "<p class=\"muted\">" + _esc("Nothing decided yet on: " + plan->change) + "</p>";
  } else {
    out += "<p class=\"recorded\">" + recorded_line(recorded.back(), plan->change) + "</p>";
    if (recorded.size() > 1) {
      out += "<details><summary>" + _esc("Earlier decisions (" + std::to_string(recorded.size() - 1) + ")") +
             "</summary><ul class=\"recorded\">";
      // The test lowers i before the body runs, so the newest entry, already shown above, is
      // skipped and the rest run newest first: with three entries, i is 1 and then 0.
      for (size_t i = recorded.size() - 1; i-- > 0;) out += "<li>" + recorded_line(recorded[i], plan->change) + "</li>";
      out += "</ul></details>";
    }
  }
  // The last analysis's count: the decisions that stood in the log for this save.
  if (const auto diagnosis = _read_json(served / "diagnosis.json"))
    if (const Json& counted = jget(*diagnosis, "previous_decisions"); counted.is_array())
      out += "<p class=\"muted\">" +
             _esc("Decisions on this save counted by the last analysis: " +
                  std::to_string(diagnosis::standing_decisions(counted).size()) +
                  ". A new decision counts from the next analysis.") +
             "</p>";
  // An accepted or rejected call is not asked for again: the other choices stay folded away, to change one's mind.
  const std::string standing = recorded.empty() ? std::string() : recorded_word(recorded.back());
  const bool settled = standing == "Accepted" || standing == "Rejected";
  std::string buttons;
  for (const Choice& c : CHOICES) {
    // Once the call is accepted, the other three choices remain; a deferred or reviewed call keeps
    // all four.
    if (settled && c.done == standing) continue;
    // Each choice is a form of its own. The hidden change and save fields carry the call as it was
    // shown, for _decision_action to compare with the plan it finds on posting.
    buttons += "<form method=\"post\" action=\"/decision\">" + token_field() +
               "<input type=\"hidden\" name=\"decision\" value=\"" + std::string(c.value) + "\">" +
               "<input type=\"hidden\" name=\"plan_change\" value=\"" + _esc(plan->change) + "\">" +
               "<input type=\"hidden\" name=\"plan_save\" value=\"" + _esc(plan->save_sha256.value_or("")) + "\">" +
               "<button type=\"submit\"" + (c.value == "accept" && !settled ? " class=\"primary\"" : "") + ">" +
               std::string(c.label) + "</button></form>";
  }
  if (settled)
    return out + "<details class=\"decide-again\"><summary>Change the decision</summary><div class=\"decide-buttons\">" +
           buttons + "</div></details></div>";
  return out + "<div class=\"decide-buttons\">" + buttons + "</div></div>";
}

// Refuses an unknown choice, a missing plan and an outdated page before it takes the lock or
// touches a file.
Answer _decision_action(const fs::path& served, const QueryMap& form) {
  const std::string value = last_value(form, "decision").value_or("");
  const Choice* choice = choice_of(value);
  if (!choice) return refused_form("/vantor", served, _esc("That is not one of the four decisions; nothing was recorded."), form);
  const auto plan = decided_plan(served);
  if (!plan)
    return refused_form("/vantor", served, _esc("There is no coach's call to decide yet; nothing was recorded."), form);
  // A page opened before the last analysis decides the call it showed, not the one there is now.
  if (last_value(form, "plan_change").value_or("") != plan->change ||
      last_value(form, "plan_save").value_or("") != plan->save_sha256.value_or(""))
    return refused_form("/vantor", served,
                        _esc("The coach's call changed since this page was opened; nothing was recorded. Decide on "
                             "the call shown now."),
                        form);
  // Held until the function returns, so two posts cannot both read the old ui_decisions.json and
  // one overwrite the other's change.
  std::lock_guard lock(ui_decisions_lock());
  // The files may have changed since the page was drawn. Testing both before the first write keeps
  // an unreadable log from leaving a choice in ui_decisions.json alone.
  if (const auto problem = decision_files_problem()) {
    std::cerr << "[ui] decision not recorded: " << *problem << " cannot be read\n";
    return refused_form("/vantor", served, problem_html(*problem), form, 500);
  }
  const fs::path ui_file = ui_decisions_path();
  // The existing document is loaded so that its other members survive; only "vantor" is replaced.
  // It holds just the latest choice, while the log keeps the history.
  Json doc = probe_exists(ui_file) ? load_json_file(ui_file) : Json::object();
  doc["vantor"] = Json{{"decision", value}, {"status", "user_mapped"}};
  write_json_file(ui_file, doc, JsonStyle{2, nullptr, ": ", false, false, false});
  // Stays empty when the save context has no date; recorded_time then shows only the time of
  // recording.
  std::optional<std::string> game_date;
  if (const auto context = _read_json(served / "save_context.json"))
    if (const std::string day = text_of(jget(*context, "game_date")); !day.empty()) game_date = day;
  // The form's own word goes into the note after the prefix, so "defer" and "reviewed" stay
  // distinct although both are logged as "later".
  opposition::record_decision(plan->change, std::string(choice->logged), plan->save_sha256,
                              std::string(NOTE_PREFIX) + value, decision_log_path(), game_date, plan->review_window);
  Answer done;
  done.location = "/vantor#decide";
  return done;
}

}  // namespace fmk::ui
