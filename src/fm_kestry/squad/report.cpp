/*
 * Gathers the squad analyses saved in a data folder into one weekly report, as a JSON record and a
 * short Markdown page. build_report reads settings and inputs, derives risks, health, answers and
 * recruitment requests from them, and puts the results into one JSON object, from which
 * render_weekly makes the page. squad_report.json is both read and written: its keys are carried
 * over and the weekly ones set on top. The previous squad_weekly.json has to be read before it is
 * replaced, since the new health value is compared with the one in it. A health part with nothing
 * to measure is passed on unset rather than as zero.
 */
#include "fm_kestry/squad/report.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/squad/development.hpp"
#include "fm_kestry/squad/development_internal.hpp"
#include "fm_kestry/squad/engine.hpp"
#include "fm_kestry/squad/handoff.hpp"
#include "fm_kestry/squad/risk.hpp"
#include "fm_kestry/squad/scan.hpp"
#include "fm_kestry/squad/scan_internal.hpp"
#include "fm_kestry/squad/snapshots.hpp"

namespace fmk::squad {

using weekly::num;
using weekly::text;

namespace {

// Gives the parsed document, or the fallback when try_json yields none, so callers can look keys
// up without testing for the file first. The registration read passes a null fallback instead,
// because there absence has to be told from an empty record.
Json input(const fs::path& path, Json fallback = Json::object(),
           std::initializer_list<std::pair<const char*, JsonKind>> keys = {}) {
  auto doc = weekly::try_json(path, keys);
  return doc ? *doc : fallback;
}

constexpr JsonKind kList = JsonKind::List;

// Reads a setting written either as a plain number or as an object with a `value`: both
// `"line_limit": 40` and `"line_limit": {"value": 40}` give 40. When there is no number the result
// is unset, and the caller decides what that means.
std::optional<double> wrapped(const Json& orrel, const char* section, const char* key) {
  const Json& v = jget(jget(orrel, section), key);
  return v.is_object() ? num(jget(v, "value")) : num(v);
}

// Archived contract rows of the current save's snapshot, when it is archived.
Json archived_contract_rows(const fs::path& data_dir, const Json& context, const Json& squad_players) {
  // The data folder's own snapshots come first; the shared snapshot root is searched only when the
  // folder has no manifest at all.
  std::vector<fs::path> manifests = weekly::manifests_under(data_dir / "snapshots");
  if (manifests.empty()) manifests = weekly::manifests_under(snapshots_root());
  // Without a hash in the save context the comparison below is skipped, and the first entry with
  // an archived players.csv is taken.
  const std::optional<std::string> sha = jstr(context, "save_sha256");
  // The map holds pointers into squad_players, which outlives it here; they give each archived row
  // the minutes and injuries of the same player id.
  std::unordered_map<std::string, const Json*> current;
  if (const Json& ps = jget(squad_players, "players"); ps.is_array())
    for (const Json& p : ps) current[text(jget(p, "player_id"))] = &p;
  for (const fs::path& m : manifests) {
    auto doc = weekly::try_json(m);
    if (!doc) continue;
    const Json& entries = jget(*doc, "snapshots");
    if (!entries.is_array()) continue;
    for (const Json& e : entries) {
      if (sha && jstr(e, "sha256") != sha) continue;
      // The snapshot folder lies beside its manifest and is named by the first ten characters of
      // the in-game date, so "2031-07-01T00:00" leads to "2031-07-01".
      const fs::path folder = m.parent_path() / text(jget(e, "ingame_date")).substr(0, 10);
      // A listed snapshot without its players file does not end the search: a later entry or
      // another manifest may still have it.
      if (!archived_file(folder, "players.csv")) continue;
      const std::optional<std::string> club = id_text(jget(e, "managed_club_uid"));
      Json rows = Json::array();
      for (const Json& r : weekly::archived_rows(folder, "players.csv",
                                                 {"uid", "full_name", "name", "club_uid", "team_club_uid", "on_loan",
                                                  "loan_parent_club_uid", "contract"},
                                                 club)) {
        // A player belongs to the squad when the managed club is his club, or when he is out on
        // loan and that club is his loan parent. With no managed club id neither test can hold, so
        // no row is kept.
        const bool mine = club && text(jget(r, "club_uid")) == *club;
        const bool lent = club && to_lower(text(jget(r, "on_loan"))) == "true" && text(jget(r, "loan_parent_club_uid")) == *club;
        if (!mine && !lent) continue;
        // The contract cell is parsed into a record; whatever does not parse to an object becomes
        // an empty one, so that the wage and end date come out as null instead of failing.
        Json contract = weekly::parsed(jget(r, "contract"));
        if (!contract.is_object()) contract = Json::object();
        const std::string id = text(jget(r, "uid"));
        auto it = current.find(id);
        const Json* p = it == current.end() ? nullptr : it->second;
        Json pid = jget(r, "uid");
        // A whole-number id is stored as an integer, and an id that is no whole number keeps the
        // form it had in the archive.
        if (auto n = num(pid); n && *n == std::floor(*n)) pid = static_cast<int64_t>(*n);
        // Wage and contract come from the archive, while minutes and injuries come from the
        // current squad list and stay null for a player that list does not have.
        rows.push_back(Json{{"player_id", pid},
                            {"name", weekly::first_of(r, {"full_name", "name"})},
                            {"wage", dev::euro_wage(jget(contract, "wage"))},
                            {"contract_end", jget(contract, "end")},
                            {"contract", contract},
                            {"minutes", p ? jget(*p, "minutes") : Json()},
                            {"injuries", p ? jget(*p, "injuries") : Json()},
                            {"injured", p ? jget(*p, "injured") : Json()},
                            {"source", "archive_save"}});
      }
      // The first matching snapshot settles the result, even when none of its rows belonged to the
      // club; later entries are not tried.
      return rows;
    }
  }
  // An empty list makes build_report fall back to the players of squad_players.json.
  return Json::array();
}

// A single `position` is compared as a whole and without regard to case, so "gk" counts but a
// longer text that merely contains it does not. build_report uses this to keep goalkeepers out of
// the age figure.
bool is_goalkeeper(const Json& p) {
  if (const Json& pos = jget(p, "position"); pos.is_string()) {
    const std::string s = to_upper(pos.get<std::string>());
    if (s == "G" || s == "GK" || s == "KL") return true;
  }
  // Squad player records list their natural positions instead of one position.
  if (const Json& nat = jget(p, "natural_positions"); nat.is_array())
    for (const Json& x : nat)
      if (x == "GK") return true;
  return false;
}

// Zero counts as a gain and gets a plus sign: 0 gives "+0.00", 1.5 gives "+1.50" and -2 gives
// "-2.00", whose minus comes from the number itself.
std::string signed2(double v) { return (v >= 0 ? "+" : "") + format_fixed(v, 2); }

std::string value_or(const Json& v, const char* fallback) { return v.is_null() ? std::string(fallback) : readable::value(v); }

// A code of the analysis as the words a person reads.
std::string code_text(const Json& v, const char* fallback) {
  // Only strings are treated as codes; other values keep their readable form, and the fallback
  // stands in for null alone, not for an empty string.
  return v.is_string() ? readable::code_words(v.get<std::string>()) : value_or(v, fallback);
}

// A position or position group by its name within a sentence: "DL_DR_WB" -> "full-backs and wing-backs",
// as the section's own lines name them; a key without a name as it is.
std::string group_text(const std::string& key) {
  std::string name = readable::position_name(key);
  // The first letter is lowered only when a name was found, otherwise a bare key would be altered.
  // The cast to unsigned char is needed because std::tolower is undefined for negative char
  // values.
  if (name != key && !name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

// Where a risk is: its evidence's slot as the pages count it, else its kind.
std::string risk_position(const Json& risk) {
  // Only the first piece of evidence is looked at, then the risk's own `slot`, then its kind.
  // render_weekly counts distinct positions by comparing these strings, so one place has to give
  // the same text each time.
  const Json& ev = jget(risk, "evidence");
  const Json& slot = ev.is_array() && !ev.empty() ? jget(ev[0], "slot") : Json();
  if (slot.is_string() && !slot.get<std::string>().empty()) return group_text(slot.get<std::string>());
  const Json& own = jget(risk, "slot");
  if (own.is_string() && !own.get<std::string>().empty()) return group_text(own.get<std::string>());
  return code_text(jget(risk, "what"), "");
}

// "Centre-back (Ana Lopes): " for a risk at a position; empty for one about the whole squad.
std::string risk_subject(const Json& risk) {
  const Json& ev = jget(risk, "evidence");
  // The conditional yields a temporary copy whose life the reference extends, so it stays valid
  // for the lookups below.
  const Json& first = ev.is_array() && !ev.empty() && ev[0].is_object() ? ev[0] : Json::object();
  Json slot = jget(first, "slot");
  if (!slot.is_string() || slot.get<std::string>().empty()) slot = jget(risk, "slot");
  // Evidence may name the person as `player` or as `starter`; the first that is a string is used.
  Json who = jget(first, "player");
  if (!who.is_string()) who = jget(first, "starter");
  std::string out;
  if (slot.is_string() && !slot.get<std::string>().empty()) out = readable::position_name(slot.get<std::string>());
  if (who.is_string() && !who.get<std::string>().empty())
    out += out.empty() ? who.get<std::string>() : " (" + who.get<std::string>() + ")";
  // A person without a slot stands alone, as in "Ana Lopes: ", and with neither the result is
  // empty, so the caller can prepend it without a test.
  return out.empty() ? out : out + ": ";
}

}  // namespace

// Counts the lines render_weekly puts under its decisions heading before the line limit cuts. The
// 2 stands for the health delta and the KESTRY line, which are there for every report. One recall,
// two absent starters, no renewals and five check answers give 2 + 1 + 2 + 0 + 3 = 8. A change to
// that section has to be made here too.
size_t weekly_decision_count(const Json& r) {
  auto size_of = [&](const char* key) { return jget(r, key).is_array() ? jget(r, key).size() : size_t{0}; };
  // The check answers are capped at three because the page prints no more than three of them.
  return 2 + size_of("loan_recalls") + size_of("absent_starters") + size_of("renewals_due") +
         std::min<size_t>(3, size_of("personnel_check_answers"));
}

std::string kestry_requests_line(const Json& r) {
  // The needs by name, in the order every page lists them, and where recruitment's answers are.
  std::string sent = "Requests sent to KESTRY: " + std::to_string(jint_or(r, "search_requests_sent", 0));
  if (const Json& needs = jget(r, "search_requests_needs"); needs.is_array() && !needs.empty()) {
    std::vector<std::string> names;
    for (const Json& n : needs) names.push_back(n.is_string() ? n.get<std::string>() : readable::value(n));
    sent += " (" + join(names, ", ") + ")";
  }
  // Any other status, such as the one for no answers, adds nothing, and the line ends after the
  // count and the names.
  if (const Json& status = jget(r, "kestry_status"); status == KESTRY_ANSWERS_FOLLOW)
    sent += "; KESTRY answers them later in this analysis (KESTRY page)";
  else if (status == KESTRY_ANSWERS_ATTACHED)
    sent += "; KESTRY's answers attached";
  return sent;
}

// Builds the page from the finished report. The order of the sections matters, because the line
// limit cuts from the end: decisions and critical risks outlast the watch list and the positive
// lines. Inside this function `text` is the local readable form and hides weekly::text, which the
// rest of the file uses.
std::string render_weekly(const Json& r) {
  // People read these lines: values in their readable form.
  static const auto text = [](const Json& v) { return v.is_null() ? std::string() : readable::value(v); };
  std::vector<std::string> lines{"# Weekly Squad Report", ""};
  // A report that does not state its mode is shown as realism mode.
  const bool analytical = jstr_or(r, "mode", "realism") == "analytical";
  lines.push_back(analytical ? "Analytical mode - CA/PA and hidden attributes used"
                             : "Realism mode - CA/PA and hidden attributes not used");
  lines.push_back("");
  const Json& health = jget(r, "squad_health");
  const Json& value = jget(health, "value");
  lines.push_back("Squad health: " + (value.is_null() ? std::string("unavailable") : text(value)) + "/100");
  lines.push_back("");
  lines.push_back("## DECISIONS REQUIRED");
  const Json& prev = jget(r, "previous_health");
  // The difference is shown only when both values are numbers, so 71.5 after 70.25 reads "+1.25";
  // with either one missing it reads "unavailable", which keeps a first report from looking like a
  // change of zero.
  const std::string delta = value.is_number() && prev.is_number() ? signed2(value.get<double>() - prev.get<double>()) : "unavailable";
  // Each line's id stays in the JSON; the reader gets the words.
  lines.push_back("- Squad health delta vs previous scan: " + delta + ".");
  lines.push_back("- " + kestry_requests_line(r));
  if (const Json& recalls = jget(r, "loan_recalls"); recalls.is_array())
    for (const Json& p : recalls) {
      std::string advice;
      // An advice entry may be a record with an `advice` key or a plain value; both are turned
      // into words and joined by commas, and empty ones are dropped.
      if (const Json& a = jget(p, "advice"); a.is_array()) {
        for (const Json& x : a) {
          const std::string s = x.is_object() ? jstr_or(x, "advice", "") : text(x);
          if (!s.empty()) advice += (advice.empty() ? "" : ", ") + readable::code_words(s);
        }
      }
      // Without usable advice the line still says "review", so the brackets after the name are not
      // left empty.
      if (advice.empty()) advice = "review";
      // build_report puts this date on the recall record when the roster lists the player as
      // injured.
      if (const Json& until = jget(p, "injured_until"); until.is_string()) advice += "; injured until " + until.get<std::string>();
      lines.push_back("- Loan recall: " +
                      value_or(jget(p, "name"), "player unavailable") + " (" + advice + ").");
    }
  const availability::Roster roster = report_roster(r);
  // Each starter who misses the next match and who plays instead, as every page names them.
  for (const Json& a : jget(r, "absent_starters")) {
    const std::string who = value_or(jget(a, "name"), "player unavailable");
    const std::string note = roster.note(value_or(jget(a, "player_id"), ""), who);
    const Json& position = jget(a, "position");
    const Json& next = jget(a, "stand_in");
    std::string instead = "nobody available";
    if (next.is_object()) {
      const std::string why = jstr_or(next, "source", "") == "coach's call" ? "the coach's call" : jstr_or(next, "reason", "");
      instead = roster.named(value_or(jget(next, "name"), "player unavailable"), value_or(jget(next, "player_id"), "")) +
                (why.empty() ? "" : " (" + why + ")");
    }
    lines.push_back("- Next match, " +
                    (position.is_string() ? readable::position_name(position.get<std::string>()) : std::string("position unavailable")) +
                    " (" + who + (note.empty() ? "" : ", " + note) + "): " + instead + ".");
  }
  if (const Json& renewals = jget(r, "renewals_due"); renewals.is_array())
    for (const Json& a : renewals) {
      // His status beside the action, as a loan recall carries its injury.
      const std::string note = roster.note(value_or(jget(a, "player_id"), ""), value_or(jget(a, "name"), ""));
      const Json& action = jget(a, "action");
      // A contract to let run is a decision on it, not a renewal.
      const bool let_run = action == "LET_RUN";
      // An expired contract is not due a renewal: it has ended.
      const bool ended = jstr_or(a, "note", "") == "Contract has already expired.";
      // A let-run or expired contract is labelled "Contract" and the rest "Renewal due". A text
      // action is worded from the whole record, since the action alone may not say enough, and a
      // missing action reads "review".
      lines.push_back(std::string(let_run || ended ? "- Contract: " : "- Renewal due: ") +
                      value_or(jget(a, "name"), "player unavailable") + " (" +
                      (action.is_string() ? contract_action_words(a) : code_text(action, "review")) +
                      (note.empty() ? "" : "; " + note) + ").");
    }
  // The cap of three has to agree with the one in weekly_decision_count.
  if (const Json& answers = jget(r, "personnel_check_answers"); answers.is_array())
    for (size_t i = 0; i < answers.size() && i < 3; ++i)
      lines.push_back("- Review Vantor personnel check: " + code_text(jget(answers[i], "answer"), "unavailable") + ".");
  // Both severities go through the same steps: up to three risks are written out, and the others
  // are summed up in one closing line. Risks of other severities do not appear on the page.
  for (const char* severity : {"CRITICAL", "WATCH"}) {
    lines.push_back("");
    lines.push_back(std::string("## ") + severity);
    // Counts only the lines written for this severity, so a skipped duplicate does not use up one
    // of the three places.
    int n = 0;
    // The rest of the list is counted, with its positions, so that the section agrees with the pages
    // that count positions in need of action.
    std::vector<std::string> positions, rest_at;
    size_t rest = 0;
    if (const Json& risks = jget(r, "risks"); risks.is_array())
      for (const Json& e : risks) {
        if (jstr_or(e, "severity", "") != severity) continue;
        const std::string at = risk_position(e);
        // The position is recorded before the risk is printed, skipped or merely counted, so the
        // total at the end covers the whole severity and not just the remainder.
        const bool new_position = std::find(positions.begin(), positions.end(), at) == positions.end();
        if (new_position) positions.push_back(at);
        if (n < 3) {
          // Named by its position and player, as the squad page's card of the same register is.
          const std::string line = "- " + risk_subject(e) + code_text(jget(e, "what"), "") + ": " + text(jget(e, "why"));
          // Two risks can read exactly alike once put into words. The second is then left out and
          // not added to the remainder either; this test applies while fewer than three lines are
          // written.
          if (std::find(lines.begin(), lines.end(), line) != lines.end()) continue;
          lines.push_back(line);
          ++n;
          continue;
        }
        ++rest;
        // A position is named once in the closing line however many of the remaining risks it has,
        // while `rest` counts each of those risks.
        if (std::find(rest_at.begin(), rest_at.end(), at) == rest_at.end()) rest_at.push_back(at);
      }
    // With five critical risks at four positions, three written out and the last two at the
    // left-back and striker positions, the line ends "2 more critical risks: left-back and
    // striker; 4 positions need action in all." The names are joined by commas, with "and" before
    // the last.
    if (rest > 0) {
      std::string at;
      for (size_t i = 0; i < rest_at.size(); ++i)
        at += (i == 0 ? "" : i + 1 == rest_at.size() ? " and " : ", ") + rest_at[i];
      // Critical risks count the positions that need action, as the squad pages' tile does.
      const bool critical = std::string(severity) == "CRITICAL";
      lines.push_back("- " + std::to_string(rest) + " more " + to_lower(severity) +
                      (rest == 1 ? " risk" : " risks") + ": " + at +
                      (critical ? "; " + std::to_string(positions.size()) +
                                      (positions.size() == 1 ? " position needs" : " positions need") + " action in all"
                                : std::string()) +
                      ".");
    }
  }
  lines.push_back("");
  lines.push_back("## POSITIVE");
  // The first three development lines of the scan summary make up this section; without them the
  // heading stands alone.
  if (const Json& dev = jget(jget(r, "scan_summary"), "development"); dev.is_array())
    for (size_t i = 0; i < dev.size() && i < 3; ++i) lines.push_back("- " + text(dev[i]));
  int64_t limit = 40;
  if (auto l = num(jget(r, "weekly_report_line_limit"))) limit = static_cast<int64_t>(*l);
  // Eight is the lowest limit that makes sense for this layout: seven lines are kept, from the
  // title down to the decisions heading, and the eighth tells how many were left out.
  if (limit < 8) limit = 8;
  if (static_cast<int64_t>(lines.size()) > limit) {
    // The note takes one of the allowed lines itself, so one line fewer is kept. With 45 lines and
    // a limit of 40, 39 stay, 45 - 39 = 6 are reported as omitted, and the page has exactly 40
    // lines.
    const int64_t k = static_cast<int64_t>(lines.size()) - (limit - 1);
    lines.resize(static_cast<size_t>(limit - 1));
    lines.push_back("- " + std::to_string(k) + " additional lines omitted (configured limit: " +
                    std::to_string(limit) + ").");
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Later parts rest on earlier ones, so the order matters: the risks feed health, the KESTRY
// impacts and the search requests; the slot verdicts decide which match-lens answers become needs;
// and the page is made last from the finished object. Files are written near the end. Returns the
// report and its Markdown.
std::pair<Json, std::string> build_report(const fs::path& data_dir, const std::optional<fs::path>& config_path,
                                          const std::optional<fs::path>& health_config_path) {
  // Settings first: a missing or malformed one stops the report before anything is written.
  const fs::path config_dir = paths::project_root() / "config";
  const Json orrel = load_json_file(config_path.value_or(config_dir / "orrel.json"));
  const Json health_cfg = load_json_file(health_config_path.value_or(config_dir / "squad_health.json"));

  const Json report = input(data_dir / "squad_report.json", Json::object(), {{"best_xi", kList}});
  const Json succession = input(data_dir / "succession.json", Json::object(),
                               {{"opening_events", kList}, {"slots", kList}, {"contract_actions", kList},
                                {"loan_return_congestion", kList}});
  const Json scan = input(data_dir / "squad_scan.json", Json::object(), {{"changes", kList}, {"slot_verdicts", kList}});
  const Json squad_players = input(data_dir / "squad_players.json", Json::object(), {{"players", kList}});
  const Json development = input(data_dir / "development.json", Json::object(), {{"players", kList}});
  const Json context = input(data_dir / "save_context.json", Json::object(), {{"save_sha256", JsonKind::Text}});
  // Of the previous weekly report, only its health and scan date.
  const Json previous = weekly::try_json(data_dir / "squad_weekly.json", [](int depth, std::string_view key) {
                          // At depth 1 only `report` passes, at depth 2 only the two named keys,
                          // and everything deeper passes, so that `value` and `previous_value`
                          // inside the health record are still read.
                          return depth > 2 || (depth == 1 ? key == "report" : key == "squad_health" || key == "scan_to_date");
                        }).value_or(Json::object());
  const std::optional<std::string> sha = jstr(context, "save_sha256");
  // Files of other analyses count only when they name this save.
  Json registration = input(data_dir / "registration.json", Json(),
                            {{"competitions", JsonKind::Record},
                             {"status", JsonKind::Text},
                             {"save_sha256", JsonKind::Text}});
  // Null marks a registration that is missing or belongs to another save; further down it makes
  // the registration status "not_evaluable".
  if (!registration.is_null() && !weekly::same_save(registration, sha)) registration = Json();
  Json vantor = input(data_dir / "handoff" / "vantor_to_orrel.json", Json::object(), {{"items", kList}});
  // Answers meant for another save are replaced by an empty record, so no item of theirs reaches
  // the check answers, and KESTRY items are treated the same way below.
  if (!weekly::same_save(vantor, sha)) vantor = Json::object();
  Json kestry = input(data_dir / "handoff" / "kestry_to_orrel.json", Json::object(), {{"items", kList}});
  if (!weekly::same_save(kestry, sha)) kestry = Json::object();

  const Json archived = archived_contract_rows(data_dir, context, squad_players);
  const Json& squad_list = jget(squad_players, "players");
  // These players are used for the risks only. The health shares and the horizons further down
  // read `squad_list`, so a change to the archived rows does not reach them.
  const Json players = !archived.empty() ? archived : squad_list.is_array() ? squad_list : Json::array();

  // Previous health.
  const Json& prev_report = jget(previous, "report");
  const Json& prev_health = jget(prev_report, "squad_health");
  Json previous_value = jget(prev_health, "value");
  // When the last report covered the same scan, this is a repeat run, and the value that report
  // was itself compared with is used again. Say one scan gave 70 and the next 74: the first run
  // stores 74 with 70 as previous, and a second run takes 70 again, so the delta stays +4 instead
  // of falling to 0.
  if (!jget(scan, "to_date").is_null() && jget(scan, "to_date") == jget(prev_report, "scan_to_date"))
    previous_value = jget(prev_health, "previous_value");

  const std::optional<std::string> game_date = jstr(context, "game_date");
  const Json& loan_rows = jget(succession, "loan_return_congestion");
  // Who is injured and until when is what the game shows (the save's injury list): it confirms the
  // injury input in every mode.
  Json risk_orrel = orrel;
  // A copy, because the injury dates are added to it while `players` stays as it was read.
  Json risk_players = players;
  bool listed = false;
  const std::vector<availability::Injury> injuries = availability::read_injuries(data_dir, &listed);
  // If no injury list could be read, the injury status from the settings stays in force and no
  // dates are added.
  if (listed && risk_players.is_array()) {
    risk_orrel["injury_input_status"] = "save_consistent";
    // Both dates are compared as text, which works because year-month-day order sorts like time.
    // An injury ending today still counts, and without a game date none is treated as over.
    const std::string today = game_date ? game_date->substr(0, 10) : std::string();
    for (Json& p : risk_players)
      for (const availability::Injury& i : injuries)
        if (i.player_id == text(jget(p, "player_id")) && (today.empty() || i.until >= today)) p["injured_until"] = i.until;
  }
  // This one list serves the health, impact, request and explanation steps below, and it is also
  // saved on its own.
  const Json risks = build_risks(report, risk_orrel, risk_players, registration, loan_rows, game_date);

  // Health components.
  const Json& xi = jget(report, "best_xi");
  // With no best eleven the count is 0, and the four parts measured in the block below stay unset,
  // which also avoids dividing by zero.
  const size_t n = xi.is_array() ? xi.size() : 0;
  std::optional<double> coverage, dependency, exposure, age_structure, succession_c, registration_c;
  if (n > 0) {
    const Json& gaps = jget(report, "gaps");
    // Two gaps among eleven slots give 100 - 18.2 = 81.8. The floor of 0 matters if more gaps than
    // slots are listed.
    coverage = std::max(0.0, 100.0 - 100.0 * static_cast<double>(gaps.is_array() ? gaps.size() : 0) / static_cast<double>(n));
    // Only evaluated THIN entries count; one that could not be evaluated leaves the component unknown.
    size_t thin = 0;
    bool unknown = false;
    for (const Json& e : risks)
      if (jstr_or(e, "type", "") == "THIN") {
        if (jstr_or(e, "status", "") == "evaluated") ++thin;
        else unknown = true;
      }
    // Three evaluated thin slots of eleven give about 72.7, and having none gives 100. A single
    // entry that could not be evaluated leaves the part unset, since the real count might be
    // higher.
    if (!unknown) dependency = std::max(0.0, 100.0 - 100.0 * static_cast<double>(thin) / static_cast<double>(n));
    if (const Json& ss = jget(succession, "slots"); ss.is_array() && !ss.empty()) {
      // This share is taken over the succession's own slots and not over the eleven: 6 ready or
      // nearly ready of 12 give 50. An empty slot list leaves it unset.
      size_t ready = 0;
      for (const Json& s : ss) {
        const std::string r = jstr_or(s, "successor_readiness", "");
        if (r == "READY" || r == "NEARLY_READY") ++ready;
      }
      succession_c = 100.0 * static_cast<double>(ready) / static_cast<double>(ss.size());
    }
    size_t evaluated = 0;
    for (const Json& s : xi)
      if (jstr_or(s, "registration_status", "") == "evaluated") ++evaluated;
    // With no slot evaluated the part stays unset rather than scoring 0, because nothing is then
    // known about registration. Once one is evaluated, the others count against it: 8 of 11 give
    // about 72.7.
    if (evaluated > 0) registration_c = std::max(0.0, 100.0 - 100.0 * static_cast<double>(n - evaluated) / static_cast<double>(n));
  }
  {
    // Contract exposure and age are weighted by minutes played and not by heads, so a regular
    // whose contract is ending weighs more than a reserve. These sums do not need a best eleven,
    // hence the separate block.
    double total = 0, expiring = 0, outfield = 0, old = 0;
    const auto today = game_date ? weekly::date10(Json(*game_date)) : std::nullopt;
    if (squad_list.is_array())
      for (const Json& p : squad_list) {
        const Json& m = jget(p, "minutes");
        // A player without a valid number of minutes is left out of all four sums, so he changes
        // neither a share nor its base.
        if (!m.is_number() || m.get<double>() < 0) continue;
        const double mins = m.get<double>();
        total += mins;
        // The end date may stand on the player himself or only inside his contract record, which
        // is parsed when the first is null.
        Json end = jget(p, "contract_end");
        if (end.is_null()) end = jget(weekly::parsed(jget(p, "contract")), "end");
        if (const auto d = weekly::date10(end); d && today) {
          const int64_t days = d->days() - today->days();
          // Both ends are included: a contract ending today or in exactly 365 days counts as
          // expiring. One that has already ended does not, though its minutes stay in the total.
          if (days >= 0 && days <= 365) expiring += mins;
        }
        // Goalkeepers are excluded from both the old and the outfield minutes. A player whose age
        // is missing or not stored as a number is excluded too, so the share covers known ages
        // only.
        if (const auto age = num(jget(p, "age")); age && jget(p, "age").is_number() && !is_goalkeeper(p)) {
          outfield += mins;
          if (*age >= 31) old += mins;
        }
      }
    // Without a game date no contract can be placed in time, so both parts stay unset, the age
    // part included. The test on the total prevents a division by zero.
    if (total > 0 && today) {
      // With 20,000 minutes in all and 5,000 by players whose contracts are expiring, this gives
      // 75.
      exposure = std::max(0.0, 100.0 * (1 - expiring / total));
      // Of 18,000 outfield minutes, 6,000 by players of 31 or older give about 66.7.
      if (outfield > 0) age_structure = std::max(0.0, 100.0 * (1 - old / outfield));
    }
  }
  Json health = calculate_health({{"coverage", coverage},
                                  {"dependency", dependency},
                                  {"contract_exposure", exposure},
                                  {"age_structure", age_structure},
                                  {"succession", succession_c},
                                  {"registration", registration_c},
                                  {"injuries", std::nullopt}},
                                 health_cfg);
  health["previous_value"] = previous_value;
  // Null means that one of the two values is missing, which is not the same as a delta of 0.
  health["delta_vs_previous"] = health["value"].is_number() && previous_value.is_number()
                                    ? Json(round_half_even(health["value"].get<double>() - previous_value.get<double>(), 2))
                                    : Json();

  // The report starts as a copy of squad_report.json and is later written back to that file, so
  // keys not set here survive from run to run, and those set here are renewed.
  Json out = report.is_object() ? report : Json::object();
  const int64_t line_limit = [&] {
    const auto l = wrapped(orrel, "weekly_report", "line_limit");
    return l ? static_cast<int64_t>(*l) : 40;
  }();
  out["schema_version"] = 1;
  out["owner"] = "ORREL";
  // The run's real mode and hidden-field use stay as the squad command stated them.
  if (!out.contains("mode")) out["mode"] = realism::mode();
  if (!out.contains("uses_hidden")) out["uses_hidden"] = false;
  if (!out.contains("hidden_fields_used")) out["hidden_fields_used"] = Json::array();
  out["risks"] = risks;
  out["horizons"] = build_horizons(report, orrel, game_date, squad_list.is_array() ? squad_list : Json(), succession);
  // A player told to leave (a contract let run) succeeds nobody, in the squad's successor lists too.
  {
    std::set<std::string> leaving;
    for (const Json& a : jget(succession, "contract_actions"))
      if (jstr_or(a, "action", "") == "LET_RUN") leaving.insert(text(jget(a, "player_id")));
    if (out.contains("succession") && out["succession"].is_array())
      for (Json& e : out["succession"])
        if (Json* list = e.is_object() && e.contains("successors") && e["successors"].is_array() ? &e["successors"] : nullptr) {
          // The list is rebuilt without the leaving players, in its old order. Only the copy in
          // the report changes; `succession` itself keeps them.
          Json kept = Json::array();
          for (const Json& x : *list)
            if (!leaving.count(text(jget(x, "player_id")))) kept.push_back(x);
          *list = std::move(kept);
        }
  }
  out["squad_health"] = health;

  // Match-lens answers.
  std::map<std::string, std::string> verdicts;
  // Keyed by the slot as text, so the answers below can be matched to it; if a slot is listed
  // twice, the later verdict holds.
  if (const Json& sv = jget(scan, "slot_verdicts"); sv.is_array())
    for (const Json& v : sv) verdicts[text(jget(v, "slot"))] = jstr_or(v, "verdict", "unavailable");
  Json answers = Json::array();
  const Json& vitems = jget(vantor, "items");
  // When this setting is absent, no answer can be inferred from a personnel share.
  const auto majority = wrapped(orrel, "handoff", "vantor_personnel_majority_min");
  if (vitems.is_array())
    for (const Json& it : vitems) {
      std::string answer;
      Json slot;
      // Two kinds of item arrive: answers to coverage questions, which carry their class, and
      // other personnel checks, whose class may have to be inferred from a share.
      if (jstr_or(it, "type", "") == "role_coverage_answer") {
        answer = jstr_or(it, "answer_class", "INSUFFICIENT_DATA");
        slot = weekly::first_of(it, {"slot", "affected_slot"});
        // An answer may leave out its slot. The slot number is then sought in its evidence and
        // after that in its question id, and is turned into a position through the best eleven,
        // because the verdicts are looked up by that name.
        if (slot.is_null()) {
          Json number;
          if (const Json& ev = jget(it, "evidence"); ev.is_array())
            for (const Json& e : ev)
              if (const Json& s = jget(e, "slots"); s.is_array() && !s.empty()) {
                number = s[0];
                break;
              }
          // The question ids written at the end of this function finish with the slot number:
          // "coverage-7" is cut after its last dash to "7", and the eleven's slot 7 then supplies
          // the position. A tail with anything but digits is ignored.
          if (number.is_null()) {
            const std::string q = jstr_or(it, "question_id", "");
            const size_t dash = q.rfind('-');
            const std::string digits = dash == std::string::npos ? "" : q.substr(dash + 1);
            if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) number = digits;
          }
          if (!number.is_null()) {
            // The bare number stays as the slot when the eleven has no slot with that number.
            slot = number;
            if (xi.is_array())
              for (const Json& s : xi)
                if (text(jget(s, "slot_number")) == text(number)) {
                  slot = jget(s, "position");
                  break;
                }
          }
        }
      } else {
        slot = weekly::first_of(it, {"affected_slot", "slot"});
        const auto share = num(jget(it, "personnel_share"));
        // The share must reach the minimum and a slot must be known: with a minimum of 0.6, a
        // share of 0.6 is enough and 0.59 is not.
        const std::string inferred = share && majority && *share >= *majority && !slot.is_null() ? "REQUIREMENT_SENSIBLE" : "INSUFFICIENT_DATA";
        // A class stated by the item takes precedence over the inferred one.
        answer = it.contains("answer_class") ? text(it["answer_class"]) : inferred;
      }
      auto vt = verdicts.find(text(slot));
      const std::string verdict = vt == verdicts.end() ? "unavailable" : vt->second;
      // A recruitment need takes two agreeing signs: the role's demand is sensible, and the scan
      // found the slot weakened or vulnerable. A sensible demand on a slot with another verdict,
      // or with none, changes nothing.
      const bool need = answer == "REQUIREMENT_SENSIBLE" && (verdict == "WEAKENED" || verdict == "VULNERABLE");
      const std::string mapping = need ? "RECRUITMENT_NEED" : answer == "CONSIDER_ROLE_CHANGE" ? "MANAGER_REVIEW" : "UNCHANGED";
      const Json& conf = jget(it, "confidence");
      // Confidence may come as a record with a level or as a plain word; anything else counts as
      // low.
      std::string level = conf.is_object() ? jstr_or(conf, "level", "low") : conf.is_string() ? conf.get<std::string>() : "low";
      std::string why = jstr_or(it, "why", jstr_or(it, "reason", "Mapped the VANTOR role-coverage answer against the corresponding slot verdict."));
      answers.push_back(Json{{"id", weekly::first_of(it, {"id", "question_id"})},
                             {"slot", slot},
                             {"answer", answer},
                             {"slot_verdict", verdict},
                             {"mapping", mapping},
                             {"recruitment_need", need},
                             {"what", mapping},
                             {"why", why},
                             {"evidence", it.contains("evidence") && !it["evidence"].is_null() ? it["evidence"] : Json::array()},
                             {"confidence", Json{{"level", level}, {"reason", "Incoming VANTOR confidence."}}},
                             {"risk", need ? "WATCH" : "INFO"},
                             {"next_step", "Manager reviews the supplied evidence."}});
    }
  out["personnel_check_answers"] = answers;

  // Recruitment answers.
  const Json horizons = out["horizons"];
  Json impacts = Json::array();
  if (const Json& kitems = jget(kestry, "items"); kitems.is_array())
    for (const Json& it : kitems) {
      const Json& need = jget(it, "need");
      const Json& key_v = weekly::first_of(need, {"slot", "position"});
      // The lookups below all test for an empty key first. Without that, a need that names no slot
      // would match the first entry that has none either.
      const std::string key = text(key_v);
      const Json* ss = nullptr;
      if (const Json& slots = jget(succession, "slots"); slots.is_array() && !key.empty())
        for (const Json& s : slots)
          if (text(jget(s, "slot")) == key) {
            ss = &s;
            break;
          }
      Json contract_date;
      // The first contract expiry listed for the slot is taken, in the order of the succession
      // file.
      if (const Json& events = jget(succession, "opening_events"); events.is_array() && !key.empty())
        for (const Json& e : events)
          if (text(jget(e, "slot")) == key && jstr_or(e, "event", "") == "contract expiry") {
            contract_date = jget(e, "date");
            break;
          }
      // The loop relies on build_horizons having set `slots`, because indexing a const JSON object
      // requires the key to exist.
      Json slot_horizon;
      for (const Json& h : horizons["slots"])
        if (!key.empty() && text(jget(h, "slot")) == key) {
          slot_horizon = h;
          break;
        }
      Json risk_ids = Json::array();
      for (const Json& e : risks)
        if (!key.empty() && text(jget(e, "slot")) == key) risk_ids.push_back(e["id"]);
      const Json needed_by = weekly::first_of(need, {"needed_by", "timeline"});
      const Json succession_date = ss ? jget(*ss, "opening_date") : Json();
      const Json& reg = jget(need, "registration");
      const std::string reg_status = registration.is_null() ? "not_evaluable" : jstr_or(registration, "status", "not_evaluable");
      // The incoming registration impact is passed on only if it says something definite and this
      // save's own registration was evaluated; otherwise it is shown as unavailable.
      const bool reg_ok = !reg.is_null() && reg != "unknown" && reg != "unavailable" && reg_status == "evaluated";
      // The incoming item is kept whole, and this report's view is added to it under `impact`.
      Json impact = it;
      // Each part carries its own status, so one can be evaluated while another is not. For the
      // timing, one known date out of the three is enough.
      impact["impact"] = Json{
          {"squad_timing", Json{{"needed_by", needed_by}, {"contract_date", contract_date}, {"succession_date", succession_date},
                                {"status", needed_by.is_null() && contract_date.is_null() && succession_date.is_null() ? "not_evaluable" : "evaluated"}}},
          {"succession", Json{{"slot", key_v}, {"successor_readiness", ss ? jget(*ss, "successor_readiness") : Json()},
                              {"status", ss ? "evaluated" : "not_evaluable"}}},
          {"registration", Json{{"status", reg_ok ? "evaluated" : "not_evaluable"}, {"registration_source_status", reg_status},
                                {"impact", reg_ok ? reg : Json("unavailable")}}},
          {"depth", Json{{"slot_horizon", slot_horizon}, {"risk_ids", risk_ids}, {"status", slot_horizon.is_null() ? "not_evaluable" : "evaluated"}}}};
      impacts.push_back(std::move(impact));
    }
  out["kestry_impacts"] = impacts;
  out["vantor_status"] = vitems.is_array() && !vitems.empty() ? "answers received" : "no personnel checks received";
  out["scan_summary"] = scan.contains("summary") && scan["summary"].is_object() ? scan["summary"] : Json::object();
  out["save_sha256"] = sha ? Json(*sha) : Json();
  out["scan_to_date"] = jget(scan, "to_date");
  out["previous_health"] = previous_value;
  out["renewals_due"] = succession.contains("contract_actions") && succession["contract_actions"].is_array() ? succession["contract_actions"] : Json::array();
  Json recalls = Json::array();
  // A recall brings back whatever state the player is in: an injured loanee says until when.
  const availability::Roster roster = availability::Roster::read(data_dir);
  if (const Json& dp = jget(development, "players"); dp.is_array())
    for (const Json& p : dp)
      if (const Json& adv = jget(p, "advice"); adv.is_array())
        for (const Json& a : adv)
          if (jget(a, "advice") == "RECALL") {
            // The whole player record is copied, so the page can list all his advice. The loop
            // then stops at the first recall, which keeps a player with several from being listed
            // twice.
            recalls.push_back(p);
            const Json& id = jget(p, "player_id");
            const availability::Standing st = roster.of(id.is_null() ? "" : value_text(id), jstr_or(p, "name", ""));
            if (!st.injured_until.empty()) recalls.back()["injured_until"] = st.injured_until;
            break;
          }
  out["loan_recalls"] = recalls;
  // Stored in the report because render_weekly sees nothing else; it applies the lower bound of
  // eight there.
  out["weekly_report_line_limit"] = line_limit;

  // Search requests: evaluated thin slots, then recruitment needs the match lens confirmed.
  Json requests = Json::array();
  // Remembers the slots already asked for. Thin slots go in first, so a slot that is both thin and
  // confirmed by the match lens is requested once, with the reason of the thin slot.
  std::set<std::string> requested;
  for (const Json& e : risks)
    if (jstr_or(e, "type", "") == "THIN" && jstr_or(e, "status", "") == "evaluated") {
      requests.push_back(Json{{"slot", e["slot"]}, {"source", "orrel.coverage"}, {"reason", Json::array({e["why"]})},
                              {"target_score_min", nullptr}, {"limiting_attributes", Json::array()}});
      requested.insert(text(e["slot"]));
    }
  for (const Json& a : answers)
    if (a["recruitment_need"] == true && !requested.count(text(a["slot"]))) {
      requests.push_back(Json{{"slot", a["slot"]}, {"source", "orrel.vantor_role_coverage"}, {"reason", Json::array({a["why"]})},
                              {"evidence", a["evidence"]}, {"needed_by", nullptr}});
      requested.insert(text(a["slot"]));
    }
  // The positions still without a ready successor follow: ORREL's needs are one list, sent whole.
  if (const Json& gaps = jget(succession, "gap_search_requests"); gaps.is_array() && !gaps.empty()) {
    requests = merge_gap_requests(Json{{"items", requests}}, gaps, report);
    // The best eleven names its roles by label, which recruitment cannot read as a role: the need's
    // slot names its role there, as for the report's own needs.
    for (Json& r : requests)
      if (jget(r, "source") == "succession_gap")
        for (const char* key : {"role_ip", "role_oop"})
          if (r.contains(key)) r[key] = nullptr;
  }
  // Count and names are taken after the gap requests are merged in, so the number on the page
  // agrees with the names beside it.
  out["search_requests_sent"] = requests.size();
  Json sent_needs = Json::array();
  for (const Json& r : requests) sent_needs.push_back(need_name(r));
  out["search_requests_needs"] = sent_needs;
  // Recruitment answers this report's requests later in the same analysis: where no answer of this
  // save is here yet, the report says where they will be rather than that there are none.
  out["kestry_status"] = !impacts.empty()    ? KESTRY_ANSWERS_ATTACHED
                         : requests.empty() ? KESTRY_NO_ANSWERS
                                            : KESTRY_ANSWERS_FOLLOW;

  // Explanations.
  Json explanations = Json::object();
  // Entries are filed under the risk's id. Each risk has to carry the six keys read here, since
  // indexing a const object requires them to exist.
  for (const Json& e : risks)
    explanations[text(e["id"])] = Json{{"id", e["id"]}, {"what", e["what"]}, {"why", e["why"]}, {"evidence", e["evidence"]},
                                       {"confidence", e["confidence"]}, {"next_step", e["next_step"]}};
  explanations["decision-health-delta"] =
      Json{{"what", "Weekly squad health delta"},
           {"why", "Compared this scan's health value with the health value preserved from the previous weekly report."},
           {"evidence", Json::array({health["value"], previous_value})},
           {"status", health["value"].is_number() && previous_value.is_number() ? "evaluated" : "not_evaluable"}};
  explanations["decision-kestry-requests"] = Json{{"what", "KESTRY requests sent"},
                                                  {"why", "Count of structured recruitment requests emitted by this ORREL report."},
                                                  {"evidence", Json::array({requests.size()})}};
  // The key is made from the player id, so records with the same id, or with none, share one entry
  // and the last of them stays.
  for (const Json& a : out["renewals_due"])
    explanations["renewal-" + (jget(a, "player_id").is_null() ? std::string("unknown") : text(a["player_id"]))] =
        Json{{"what", "Renewal due"}, {"why", weekly::first_of(a, {"note", "action"})}, {"evidence", Json::array({a})}};
  for (const Json& p : recalls)
    explanations["loan-recall-" + (jget(p, "player_id").is_null() ? std::string("unknown") : text(p["player_id"]))] =
        Json{{"what", "Loan recall"}, {"why", "Development advice includes RECALL."}, {"evidence", Json::array({p})}};
  for (const Json& a : answers)
    explanations["personnel-" + (a["id"].is_null() ? std::string("unknown") : text(a["id"]))] =
        Json{{"what", a["answer"]}, {"why", a["why"]}, {"evidence", a["evidence"]}};
  out["explanations"] = explanations;

  // The save's hash goes along with the requests, the same hash that incoming answers are compared
  // with above.
  write_search_requests(data_dir / "search_requests.json", requests, sha);

  // Coverage questions for the match lens.
  Json questions = Json::array();
  const double max_score = wrapped(orrel, "coverage_question", "max_score").value_or(60);
  if (xi.is_array())
    for (const Json& s : xi) {
      const Json& starter = jget(s, "starter");
      const std::string sid = text(jget(starter, "player_id"));
      // Everyone listed for the slot except the starter; if the starter has no id, each option
      // counts as a backup. The pointers lead into the unchanged input report and are valid to the
      // end of the loop.
      std::vector<const Json*> backups;
      if (const Json& opts = jget(s, "options"); opts.is_array())
        for (const Json& o : opts)
          if (sid.empty() || text(jget(o, "player_id")) != sid) backups.push_back(&o);
      // A missing score sorts below any real one, so an unrated player leads only when nobody is
      // rated. Equal scores keep their listed order thanks to the stable sort.
      auto sc = [](const Json& p) { return num(jget(p, "score")).value_or(-1); };
      std::stable_sort(backups.begin(), backups.end(), [&](const Json* x, const Json* y) { return sc(*x) > sc(*y); });
      const auto s_score = num(jget(starter, "score"));
      const auto b_score = backups.empty() ? std::nullopt : num(jget(*backups[0], "score"));
      // A question is asked only if neither the starter nor the best backup reaches the limit. At
      // 60, a starter on 58 with a backup on 61 raises none, while 58 and 55 do. An unknown score
      // does not stop the question.
      if ((s_score && *s_score >= max_score) || (b_score && *b_score >= max_score)) continue;
      const Json label = slot_label(s);
      Json alternatives = Json::array();
      // Adds one player as an alternative; he is given the slot's label when his own record states
      // no position.
      auto alt = [&](const Json& p) {
        const Json& lim = jget(p, "limiting_attributes");
        alternatives.push_back(Json{{"player_id", jget(p, "player_id")},
                                    {"role_key", jget(s, "role_ip")},
                                    {"position", p.contains("position") && !p["position"].is_null() ? p["position"] : label},
                                    {"fit", jget(p, "score")},
                                    {"limiting_attributes", lim.is_array() ? lim : Json::array()},
                                    {"fit_status", "template (position-group, not role-specific)"},
                                    {"evidence_class", "MODELLED"}});
      };
      if (starter.is_object() && !starter.empty()) alt(starter);
      // The starter comes first and then the two best backups, so a question offers at most three
      // players.
      for (size_t i = 0; i < backups.size() && i < 2; ++i) alt(*backups[i]);
      // The id must end in a dash and the slot number, because an answer that names no slot is
      // traced back through it.
      questions.push_back(Json{{"id", "coverage-" + text(jget(s, "slot_number"))},
                               {"slot", label},
                               {"role", Json{{"ip", jget(s, "role_ip")}, {"oop", jget(s, "role_oop")},
                                             {"status", jstr_or(s, "role_ip_status", "proxy")}}},
                               {"current_fit", jget(starter, "score")},
                               {"backup_fit", backups.empty() ? Json() : jget(*backups[0], "score")},
                               {"coverage_verdict", jstr_or(s, "slot_colour", "unavailable")},
                               {"alternative_fits", alternatives},
                               {"question", "Is the role requirement sensible for this squad, or should it be treated as a personnel limitation?"}});
    }
  // The handoff folder has to exist before the questions are written into it, and a first run may
  // not have it yet.
  fs::create_directories(data_dir / "handoff");
  write_vantor_questions(data_dir / "handoff" / "orrel_to_vantor.json", questions, sha);

  // Rendered only now, when all the keys the page reads have been set.
  const std::string markdown = render_weekly(out);
  write_json_file(data_dir / "squad_risks.json", Json{{"schema_version", 1}, {"risks", risks}});
  write_json_file(data_dir / "squad_report.json", out);
  // The report is nested under `report`, the key that the next run looks under for the previous
  // health value and scan date.
  write_json_file(data_dir / "squad_weekly.json", Json{{"schema_version", 1}, {"report", out}});
  atomic_write(data_dir / "squad_weekly.md", markdown);
  return {out, markdown};
}

}  // namespace fmk::squad
